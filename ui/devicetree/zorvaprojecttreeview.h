#pragma once

#include <QModelIndex>
#include <QTreeView>

// The single-column tree view of the project tree: no indentation of its own (the row delegate
// indents by level), and a column kept wide enough for the longest name below the first visible
// row, so that a long name can be scrolled to.
class ZorvaProjectTreeView : public QTreeView {
    Q_OBJECT

public:
    // What a row needs besides its name: the indent per level and the arrow, gaps and mark.
    static constexpr int kLevelIndent = 12;
    static constexpr int kRowExtra = 45;

    explicit ZorvaProjectTreeView(QWidget* parent = nullptr);

    virtual void expandAllAndFit();
    virtual void setExpandedAndFit(const QModelIndex& index, bool expanded);
    // Column 0 as wide as the view, widened to the widest row from the first visible one down.
    void fitColumnWidth();

protected:
    // The column follows the view's width and the rows that arrive: a tree filled while hidden,
    // or after it was laid out, kept the header's first width and cut the names.
    void resizeEvent(QResizeEvent* event) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void reset() override;

private:
    void scheduleFit();

    bool m_fitPending = false;
};
