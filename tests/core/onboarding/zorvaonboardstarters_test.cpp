/*
 * Checks that onboarding requests reach the context's executor, that its refusal comes back to the
 * caller, and that the project-and-region move sorts a loaded device into the right id lists. A
 * table of named calls drives the core builders twice, once with the executor running and once
 * after it has stopped. The public functions are then checked on both sides of that stop, which
 * separates argument errors from refused submits. The move test goes round the executor and calls
 * the task's response handler directly on records placed in the device list.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/app/context_fixture.h"
#include "core/app/zorvaapp.h"
#include "core/app/zorvaappcontextinternal.h"
#include "core/onboarding/zorvaonboardcontext.h"
#include "core/onboarding/zorvaonboardtasks.h"
#include "core/store/zorvadevicelistcontext.h"

namespace {

using Starter = std::function<int(ZorvaAppContextInternal*, uint32_t*)>;

// Each onboarding builder of the core, with arguments of its kind.
std::vector<std::pair<const char*, Starter>> starters(IPCDevice* device) {
    // Static storage lets the lambdas below use these two objects without capturing them, and
    // keeps the pointers they pass valid after this function has returned.
    static const std::vector<std::string> ids = {"dev-1"};
    static const ZorvaVurnRecord_s vurn{};
    // Every row fixes the builder's own arguments and leaves only the context and the request id
    // open, so one loop can drive builders with different signatures. The text labels a failure.
    return {
        {"BindByIP",
         [](ZorvaAppContextInternal* c, uint32_t* id) {
             return c->BindByIP(id, "p", "1", "127.0.0.1", 80, "admin", "pw", 0, 0);
         }},
        {"BindByQRCode",
         [](ZorvaAppContextInternal* c, uint32_t* id) {
             return c->BindByQRCode(id, "p", "1", "code", "admin", "pw", 1);
         }},
        {"DeviceLogin",
         [device](ZorvaAppContextInternal* c, uint32_t* id) {
             // The pointer is captured, not the record, so the caller's device must outlive every
             // call made through the table.
             return c->DeviceLogin(id, device, "admin", "pw", 1);
         }},
        {"GetDeviceStatus", [](ZorvaAppContextInternal* c,
                               uint32_t* id) { return c->GetDeviceStatus(id, "p", "code", 0); }},
        {"GetDeviceStatusByMac",
         [](ZorvaAppContextInternal* c, uint32_t* id) {
             return c->GetDeviceStatusByMac(id, "AA-BB-CC-DD-EE-FF", 0);
         }},
        {"MoveDeviceAfterBind",
         [](ZorvaAppContextInternal* c, uint32_t* id) {
             return c->MoveDeviceAfterBind(id, "dev-1", "", "code", "pw", 0, 1);
         }},
        {"MoveDeviceUnderProjectAndRegion",
         [](ZorvaAppContextInternal* c, uint32_t* id) {
             return c->MoveDeviceUnderProjectAndRegion(id, "p", "1", "", 0);
         }},
        {"PrivateAddDevice",
         [](ZorvaAppContextInternal* c, uint32_t* id) {
             return c->PrivateAddDevice(id, &ids, "p", "1", "admin", "pw", "admin", "pw", "k", "bc",
                                        1);
         }},
        {"PrivateBindByQRCode",
         [](ZorvaAppContextInternal* c, uint32_t* id) {
             return c->PrivateBindByQRCode(id, "p", "1", "code", "admin", "pw", "admin", "pw", 0);
         }},
        {"PrivateDiscoverDevice",
         [](ZorvaAppContextInternal* c, uint32_t* id) {
             return c->PrivateDiscoverDevice(id, "p", "1", "admin", "pw", "admin", "pw",
                                             "AA-BB-CC-DD-EE-FF", "bc", 1);
         }},
        {"SetDeviceAddress",
         [](ZorvaAppContextInternal* c, uint32_t* id) {
             return c->SetDeviceAddress(id, &vurn, "127.0.0.1", 80, "admin", "pw", 0, 0);
         }},
    };
}

// Every builder submits its task (a request id is taken) and answers 0; once the executor has
// stopped each answers the mapped -4 and its task is gone.
TEST(OnboardStartersTest, SubmitAndRefusedSubmit) {
    ZorvaAppContextInternal context;
    ASSERT_EQ(0, context.SetupOnboardContext());
    IPCDevice device;
    for (const auto& [name, start] : starters(&device)) {
        // A fresh zero for each builder, so a nonzero id can only come from this call and not from
        // the one before.
        uint32_t id = 0;
        EXPECT_EQ(0, start(&context, &id)) << name;
        EXPECT_NE(0u, id) << name;
    }
    // Pins the size of the table, so a row dropped by mistake fails here instead of silently
    // narrowing both loops.
    EXPECT_EQ(11u, starters(&device).size());
    context.GetExecutor()->Stop();
    context.GetExecutor()->Join();
    for (const auto& [name, start] : starters(&device)) {
        uint32_t id = 0;
        EXPECT_EQ(-4, start(&context, &id)) << name;
    }
}

// The API rows reach their builders (the stopped executor's -4 comes back); a null handle and
// a batch count outside 1 to 256 are -1 without a task.
TEST(OnboardStartersTest, ApiRowsReachTheBuilders) {
    ZorvaAppContextInternal context;
    ASSERT_EQ(0, context.SetupOnboardContext());
    // The public functions take the address of a handle, not the context itself, hence this extra
    // variable.
    ZorvaAppContext handle = &context;
    // One entry more than the largest accepted batch, so the count of 257 tried below still
    // matches real storage. Static because the two arrays take 32896 and 66049 bytes, a lot for a
    // stack.
    static char ips[257][128] = {};
    static char codes[257][257] = {};
    uint32_t id = 0;
    // These calls come before the stop, while a submit could still succeed, so -1 is the answer of
    // the argument check and not a refusal by the executor.
    EXPECT_EQ(-1, ZorvaAppBatchBindByIP(&handle, &id, "p", "1", "admin", "pw", ips, 80, 0));
    EXPECT_EQ(-1, ZorvaAppBatchBindByIP(&handle, &id, "p", "1", "admin", "pw", ips, 80, 257));
    EXPECT_EQ(-1, ZorvaAppBatchBindByQRCode(&handle, &id, "p", "1", "admin", "pw", codes, 0));
    EXPECT_EQ(-1, ZorvaAppBatchBindByQRCode(&handle, &id, "p", "1", "admin", "pw", codes, 257));
    EXPECT_EQ(-1, ZorvaAppBindByIP(nullptr, &id, "p", "1", "127.0.0.1", 80, "admin", nullptr));
    // From here on -4 shows that a call passed its argument checks and got as far as the submit.
    // The batch rows use 256 and 1, the two ends of the accepted range.
    context.GetExecutor()->Stop();
    context.GetExecutor()->Join();
    const ZorvaVurnRecord_s vurn{};
    const int rows[] = {
        ZorvaAppBindByIP(&handle, &id, "p", "1", "127.0.0.1", 80, "admin", nullptr),
        ZorvaAppBindByQRCode(&handle, &id, "p", "1", "code", "admin", "pw"),
        ZorvaAppSetDevicePassword(&handle, &id, "dev-1", "admin", "old", "new", "1234", 1),
        ZorvaAppBatchBindByIP(&handle, &id, "p", "1", "admin", "pw", ips, 80, 256),
        ZorvaAppBatchBindByQRCode(&handle, &id, "p", "1", "admin", "pw", codes, 1),
        ZorvaAppPrivateBindByQRCode(&handle, &id, "p", "1", "code", "admin", "pw", "admin", "pw"),
        ZorvaAppMoveDeviceUnderProjectAndRegion(&handle, &id, "p", "1", "dev-1"),
        ZorvaAppGetOnboardDeviceStatus(&handle, &id, "p"),
        ZorvaAppGetDeviceStatusByMac(&handle, &id, "AA-BB-CC-DD-EE-FF"),
        ZorvaAppSetDeviceAddress(&handle, &id, &vurn, "127.0.0.1", 80, "admin", "pw", 0, 2),
    };
    // Rows count from 0 in the order of the list above, so "row 3" is the batch bind by IP with
    // 256 entries.
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
        EXPECT_EQ(-4, rows[i]) << "row " << i;
    }
}

// The project-and-region move reads the loaded record: a recorder's own id goes to the project
// move and its channels to the region move; a camera keeps its QR code (nothing fills the
// task's code) and moves itself.
TEST(OnboardStartersTest, ProjectAndRegionMoveListsAndQRCode) {
    coretest::ContextWithStores c;
    ASSERT_EQ(0, c.context.SetupOnboardContext());
    ZorvaDeviceListContext* devices = c.context.GetDeviceListContext();
    auto* recorder = new IPCDevice();
    recorder->SetCloudDeviceID("nvr-1");
    recorder->SetType(1);
    for (const char* channel : {"chn-1", "chn-2"}) {
        // The channels are in place before the record joins the list, and their order here is the
        // order expected in regionIds.
        auto* entry = new IPCChannel();
        entry->SetDeviceID(channel);
        recorder->GetChannelList()->Add(entry);
    }
    ASSERT_EQ(0, devices->AddDeviceRecord("nvr-1", recorder, 1));
    auto* camera = new IPCDevice();
    camera->SetCloudDeviceID("cam-1");
    camera->SetType(0);
    camera->SetQRCode("KX1AA-BB-CC-DD-EE-FF000");
    ASSERT_EQ(0, devices->AddDeviceRecord("cam-1", camera, 1));

    // Built on the stack and never submitted: the handler runs on this thread, so its results can
    // be read as soon as it returns.
    ZorvaMoveDeviceUnderProjectAndReigonTask nvr(nullptr, &c.context);
    std::snprintf(nvr.szDeviceID, sizeof(nvr.szDeviceID), "nvr-1");
    // Set by hand because no earlier step has run; the check for 12 below then shows that the
    // handler itself moved the task on.
    nvr.iStep = 10;
    nvr.OnTaskGetResponse(10);
    EXPECT_EQ(std::vector<std::string>{"nvr-1"}, nvr.projectIds);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((std::vector<std::string>{"chn-1", "chn-2"}), nvr.regionIds);
    EXPECT_EQ(1, nvr.bRecorder);
    EXPECT_EQ(12, nvr.iStep);  // a private server moves the project next

    ZorvaMoveDeviceUnderProjectAndReigonTask cam(nullptr, &c.context);
    std::snprintf(cam.szDeviceID, sizeof(cam.szDeviceID), "cam-1");
    cam.OnTaskGetResponse(10);
    EXPECT_EQ(std::vector<std::string>{"cam-1"}, cam.regionIds);
    // The lock spans both the lookup and the comparison, because cached points to a record reached
    // through the shared list.
    devices->LockDevices();
    IPCDevice* cached = devices->GetDevice("cam-1", 0, 0);
    ASSERT_NE(nullptr, cached);
    EXPECT_STREQ("KX1AA-BB-CC-DD-EE-FF000", cached->GetQRCode());
    devices->UnlockDevices();
}

}  // namespace
