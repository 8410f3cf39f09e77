#!/usr/bin/env bash
# The fuzz-reader check: the tree passes as it stands, and in a small planted tree each reader
# that no fuzz target calls for its own client fails the check by name, while the readers that
# are called pass.
#   check_fuzz_readers_test.sh <project root>
set -uo pipefail
root=$1
check="$root/scripts/check-fuzz-readers.sh"
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! out=$(bash "$check" 2>&1); then
    fail "the tree itself: $out"
fi

work=$(mktemp -d /tmp/checkfuzzreadersXXXXXX)
trap 'rm -rf "$work"' EXIT

# The four client headers of the planted tree: the device and the management server both have
# an OnLogin; the hosted client overrides OnGetDeviceDetails, brings in the server's
# OnGetEventIndexesByPage beside its own overload, and inherits OnGetEnterpriseInfo.
plant_headers() {
    local tree=$1
    mkdir -p "$tree/comm/device" "$tree/comm/server" "$tree/comm/cloud" "$tree/fuzz"
    cat >"$tree/comm/device/kxwcommhlipc.h" <<'EOF'
class KXWCOMMHLIPC {
    int OnLogin(int commId, char* group);
    // OnNotAReader(int) in a comment is no reader.
};
EOF
    cat >"$tree/comm/server/kxwcommhlzorva.h" <<'EOF'
class KXWCOMMHLZORVA {
    virtual int OnLogin(int commId);
    virtual int OnGetDeviceDetails(int commId, void* device);
    int OnGetEnterpriseInfo(int commId, void* enterprise);
    int OnGetEventIndexesByPage(void* entry, int element, int commId);
};
EOF
    cat >"$tree/comm/server/kxwcommhlzorvacloud.h" <<'EOF'
class KXWCOMMHLZORVACLOUD : public KXWCOMMHLZORVA {
    int OnGetDeviceDetails(int commId, void* device) override;
    using KXWCOMMHLZORVA::OnGetEventIndexesByPage;
    int OnGetEventIndexesByPage(int* next, int commId);
};
EOF
    cat >"$tree/comm/cloud/kxwcommhlcloud.h" <<'EOF'
class KXWCOMMHLCLOUD {
    int OnGetPushMsg(int commId, void* message, int* badge);
};
EOF
}

# The fuzz source that calls every reader, each on its own client.
everything='void device(KXWCOMMHLIPC& c) { c.OnLogin(1, nullptr); }
void server(KXWCOMMHLZORVA& c) { c.OnLogin(1); c.OnGetDeviceDetails(1, nullptr); }
void hosted(KXWCOMMHLZORVACLOUD& c) {
    c.OnGetDeviceDetails(1, nullptr);
    c.OnGetEnterpriseInfo(1, nullptr);
    c.OnGetEventIndexesByPage(nullptr, 1);
}
void cloud(KXWCOMMHLCLOUD& c) { c.OnGetPushMsg(1, nullptr, nullptr); }'

# Each case: what it shows, the text taken out of the fuzz source, what replaces it, and the
# readers the check must then name, blank-separated ("" = passes).
cases=(
    'every reader called, the inherited one and the one beside an overload on the hosted client||||'
    'a reader no target calls|c.OnGetPushMsg(1, nullptr, nullptr);|||KXWCOMMHLCLOUD::OnGetPushMsg'
    'a reader named only in a comment|c.OnGetPushMsg(1, nullptr, nullptr);|// c.OnGetPushMsg(1, nullptr, nullptr);||KXWCOMMHLCLOUD::OnGetPushMsg'
    'a reader named only in a text|c.OnGetPushMsg(1, nullptr, nullptr);|const char* t = "c.OnGetPushMsg(1)";||KXWCOMMHLCLOUD::OnGetPushMsg'
    'a reader of the same name on another client|c.OnLogin(1, nullptr);|||KXWCOMMHLIPC::OnLogin'
    'the server reader called only through the hosted override|c.OnLogin(1); c.OnGetDeviceDetails(1, nullptr);|c.OnLogin(1);||KXWCOMMHLZORVA::OnGetDeviceDetails'
    'the hosted override not called|c.OnGetDeviceDetails(1, nullptr);\n    c.OnGetEnterpriseInfo|c.OnGetEnterpriseInfo||KXWCOMMHLZORVACLOUD::OnGetDeviceDetails'
    'an inherited reader not called|c.OnGetEnterpriseInfo(1, nullptr);|||KXWCOMMHLZORVA::OnGetEnterpriseInfo'
    'a reader beside an overload not called|c.OnGetEventIndexesByPage(nullptr, 1);|||KXWCOMMHLZORVA::OnGetEventIndexesByPage KXWCOMMHLZORVACLOUD::OnGetEventIndexesByPage'
)
for row in "${cases[@]}"; do
    IFS='|' read -r what cut put _ readers <<<"$row"
    rm -rf "$work/tree"
    plant_headers "$work/tree"
    source_text=$everything
    if [ -n "$cut" ]; then
        cut=$(printf '%b' "$cut")
        source_text=${source_text/"$cut"/"$put"}
    fi
    printf '%s\n' "$source_text" >"$work/tree/fuzz/planted_fuzz.cpp"
    out=$(bash "$check" --root "$work/tree" 2>&1)
    rc=$?
    if [ -z "$readers" ]; then
        [ "$rc" -eq 0 ] || fail "$what: should pass: $out"
        continue
    fi
    named=$(grep '^not fuzzed: ' <<<"$out" | sed 's/^not fuzzed: //' | sort | tr '\n' ' ')
    wanted=$(tr ' ' '\n' <<<"$readers" | sort | tr '\n' ' ')
    if [ "$rc" -ne 1 ] || [ "$named" != "$wanted" ]; then
        fail "$what: should fail naming $readers alone (exit $rc): $out"
    fi
done

[ "$failures" -eq 0 ] && echo "check-fuzz-readers: all ${#cases[@]} cases as expected"
exit $((failures > 0))
