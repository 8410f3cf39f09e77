#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/cloud/kxwcommhlcloud.h"
#include "comm/engine/kxwcommunication.h"
#include "util/base/kxwlog.h"

// One request of the cloud-account client: values set by key under a fresh comm id, the check
// results gathered, then submitted in one of the four forms, or dropped whole when a check failed.
// Internal to the cloud client's sources.
class CloudRequest {
public:
    CloudRequest(KXWCOMMUNICATION* comm, const char* method)
        : comm_(comm), method_(method), id_(KXWCOMMUNICATION::GenCommID()) {}

    int id() const { return id_; }
    int result() const { return rc_; }
    void fail() { add(-1); }

    // Top-level values; a null text leaves the key unset.
    int text(const char* key, const char* value) {
        if (value == nullptr) {
            return 0;
        }
        const int rc = comm_->SetStringValue(id_, value, key, method_);
        add(rc);
        return rc;
    }
    // Only a non-empty text is set.
    bool textIfAny(const char* key, const char* value) {
        if (value == nullptr || value[0] == '\0') {
            return false;
        }
        text(key, value);
        return true;
    }
    void i32(const char* key, int value) { add(comm_->SetIntValue(id_, value, key, method_)); }
    void i64(const char* key, int64_t value) { add(comm_->SetLongValue(id_, value, key, method_)); }
    // Elements of an array key.
    void textElement(const char* key, int index, const char* value) {
        add(comm_->SetStringArrayValue(id_, value != nullptr ? value : "", index, key, method_));
    }
    void i32Element(const char* key, int index, int value) {
        add(comm_->SetIntArrayValue(id_, value, index, key, method_));
    }
    // A list of texts as the elements of an array key: -1 for a null list with a positive count.
    void textList(const char* key, const char* const* values, int count) {
        if (count > 0 && values == nullptr) {
            fail();
            return;
        }
        for (int i = 0; i < count; ++i) {
            textElement(key, i, values[i]);
        }
    }
    // Values of a single group, and of instance `instance` of a list group.
    void textInGroup(const char* group, const char* key, const char* value) {
        add(comm_->SetStringValueInGroup(id_, value != nullptr ? value : "", key, group, method_));
    }
    void i32InGroup(const char* group, const char* key, int value) {
        add(comm_->SetIntValueInGroup(id_, value, key, group, method_));
    }
    void textAt(const char* group, int instance, const char* key, const char* value) {
        add(comm_->SetStringValueAt(id_, value != nullptr ? value : "", instance, key, group,
                                    method_));
    }
    void i32At(const char* group, int instance, const char* key, int value) {
        add(comm_->SetIntValueAt(id_, value, instance, key, group, method_));
    }
    void i64At(const char* group, int instance, const char* key, int64_t value) {
        add(comm_->SetLongValueAt(id_, value, instance, key, group, method_));
    }
    void textInGroupArray(const char* group, int instance, int element, const char* key,
                          const char* value) {
        add(comm_->SetStringValueInGroupArray(id_, value != nullptr ? value : "", instance, element,
                                              key, group, method_));
    }
    void i32InGroupArray(const char* group, int instance, int element, const char* key, int value) {
        add(comm_->SetIntValueInGroupArray(id_, value, instance, element, key, group, method_));
    }

    // The four submit forms; each returns the refusal's code (the values are dropped), else the
    // submit's result.
    int cmd(const char* descriptor, KXWMsgQueue* receiver) {
        return submit(descriptor, [&] {
            return comm_->CallCommand(5, descriptor, KXWCLOUD_TIMEOUT_MS, receiver, method_, id_);
        });
    }
    int plain(const char* descriptor, KXWMsgQueue* receiver) {
        return submit(descriptor, [&] {
            return comm_->CallPlainMethod(descriptor, KXWCLOUD_TIMEOUT_MS, receiver, method_, id_);
        });
    }
    int push(const char* descriptor, KXWMsgQueue* receiver) {
        return submit(descriptor, [&] {
            return comm_->CallPushMethod(descriptor, KXWCLOUD_TIMEOUT_MS, receiver, method_, id_);
        });
    }
    // No URL path, no share id, not for a trustee, sent without a token.
    int anonymousUrl(const char* descriptor, KXWMsgQueue* receiver) {
        return submit(descriptor, [&] {
            return comm_->CallMethodWithURL(0, "", descriptor, KXWCLOUD_TIMEOUT_MS, receiver,
                                            method_, id_, nullptr, 0, 1);
        });
    }

private:
    // A refused value decides the result: its code stays as it is (the positive results of the
    // accepted values, such as a password's strength, are not OR-ed into it, which would turn
    // "not a mail address or mobile number" into another code); accepted results are OR-ed.
    void add(int rc) {
        if (rc_ < 0) {
            return;
        }
        rc_ = rc < 0 ? rc : rc_ | rc;
    }

    template <typename Call>
    int submit(const char* descriptor, Call call) {
        if (rc_ < 0) {
            comm_->m_requestValues.RemoveComm(id_);
            KXWLogPrint(1, 3, "KXWCOMMHLCLOUD: %s refused (%d), nothing sent\n", method_, rc_);
            return rc_;
        }
        const int sent = call();
        if (sent < 0) {
            comm_->m_requestValues.RemoveComm(id_);
            KXWLogPrint(1, 2, "KXWCOMMHLCLOUD: %s [%s] not queued (%d)\n", method_,
                        descriptor != nullptr ? descriptor : "", sent);
        }
        return sent;
    }

    KXWCOMMUNICATION* comm_;
    const char* method_;
    int id_;
    int rc_ = 0;
};

namespace cloudrequest {

// The "accountType" of a user name from the result of its setter: 1 (an e-mail address) gives
// 0, 2 (a mobile number) gives 1; anything else sets nothing.
inline void setAccountType(CloudRequest& r, int nameResult) {
    if (nameResult == 1) {
        r.i32("accountType", 0);
    } else if (nameResult == 2) {
        r.i32("accountType", 1);
    }
}

}  // namespace cloudrequest
