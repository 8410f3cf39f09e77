#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/discovery/onvifoperations.h"

namespace {

// The cell layout reader takes columns, rows and the transformation; what is not a cell layout
// does not read.
TEST(OnvifXmlTest, CellLayout) {
    onvif_cell_layout layout{};
    ASSERT_EQ(0, onvif_parse_cell_layout(
                     "<tt:CellLayout Columns=\"22\" Rows=\"18\"><tt:Transformation>"
                     "<tt:Translate x=\"-1\" y=\"-1\"/><tt:Scale x=\"0.5\" y=\"0.25\"/>"
                     "</tt:Transformation></tt:CellLayout>",
                     &layout));
    EXPECT_EQ(22, layout.columns);
    EXPECT_EQ(18, layout.rows);
    EXPECT_FLOAT_EQ(-1.0f, layout.transformation.translate.x);
    EXPECT_FLOAT_EQ(0.25f, layout.transformation.scale.y);
    // A vendor prefix without a declaration reads by local names.
    ASSERT_EQ(0, onvif_parse_cell_layout("<v:CellLayout Columns=\"4\" Rows=\"3\"><v:Transformation/>"
                                         "</v:CellLayout>",
                                         &layout));
    EXPECT_EQ(4, layout.columns);
}

// Texts that are not the element, or not XML, give 1 and never read past their end.
TEST(OnvifXmlTest, BrokenTextsDoNotRead) {
    const char* rows[] = {
        "",
        "<",
        "<tt:CellLayout Columns=\"22\" Rows=\"18\">",
        "<tt:CellLayout Columns=\"x\" Rows=\"18\"/>",
        "<a><b><c><d>",
        "not xml at all",
        "<tt:Polygon></tt:Polygon>",
        "<tt:Polygon><tt:Point x=\"1e999999\" y=\"nan\"/>",
    };
    for (const char* text : rows) {
        SCOPED_TRACE(text);
        onvif_cell_layout layout{};
        onvif_polygon polygon{};
        onvif_transformation transformation{};
        onvif_parse_cell_layout(text, &layout);
        EXPECT_EQ(1, onvif_parse_polygon(text, &polygon));
        EXPECT_EQ(nullptr, polygon.points);
        onvif_parse_transformation(text, &transformation);
    }
    EXPECT_EQ(1, onvif_parse_cell_layout(nullptr, nullptr));
    EXPECT_EQ(nullptr, onvif_parse_xml(nullptr, nullptr, nullptr));
}

// A polygon's points come as a heap array in their order.
TEST(OnvifXmlTest, Polygon) {
    onvif_polygon polygon{};
    ASSERT_EQ(0, onvif_parse_polygon("<tt:Polygon><tt:Point x=\"-1\" y=\"-1\"/><tt:Point x=\"1\" "
                                     "y=\"-0.5\"/><tt:Point x=\"0\" y=\"1\"/></tt:Polygon>",
                                     &polygon));
    ASSERT_EQ(3, polygon.count);
    EXPECT_FLOAT_EQ(1.0f, polygon.points[1].x);
    EXPECT_FLOAT_EQ(-0.5f, polygon.points[1].y);
    std::free(polygon.points);
}

// At most 65,535 characters are read: a longer text is cut, so its end is never seen.
TEST(OnvifXmlTest, LongTextIsCut) {
    std::string text = "<tt:Transformation><tt:Translate x=\"1\" y=\"2\"/>";
    text += std::string(70000 - text.size(), ' ');
    text += "</tt:Transformation>";
    onvif_transformation t{};
    EXPECT_EQ(1, onvif_parse_transformation(text.c_str(), &t));
    text.erase(100, text.size() - 100 - 20);
    EXPECT_EQ(0, onvif_parse_transformation(text.c_str(), &t));
    EXPECT_FLOAT_EQ(2.0f, t.translate.y);
}

// The string helpers.
TEST(OnvifXmlTest, CaseInsensitiveSearch) {
    const char* text = "Sender NotAuthorized";
    EXPECT_EQ(text + 10, onvif_strcasestr(text, "AUTH"));
    EXPECT_EQ(text, onvif_strcasestr(text, ""));
    EXPECT_EQ(nullptr, onvif_strcasestr(text, "support"));
    EXPECT_EQ(nullptr, onvif_strcasestr(nullptr, "a"));
    EXPECT_EQ(nullptr, onvif_strcasestr(text, nullptr));
    EXPECT_EQ(nullptr, onvif_strcasestr("AU", "auth"));
}

// The engine and rule parsers refuse a missing record or a mode outside 1..3.
TEST(OnvifXmlTest, ParsersRefuseBadModes) {
    onvif_analytics record{};
    for (int mode : {0, 4, -1}) {
        EXPECT_EQ(2, onvif_parse_engine_config(nullptr, &record, mode));
        EXPECT_EQ(2, onvif_parse_rule_config(nullptr, &record, mode));
    }
    EXPECT_EQ(2, onvif_parse_engine_config(nullptr, &record, 1));
}

}  // namespace
