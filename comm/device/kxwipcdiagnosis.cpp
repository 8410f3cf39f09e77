// The reply reader of a recorder self-diagnosis: the items the selection mask chooses, from
// the sections of module "diagnose", into the caller's record. Lists are kept to the record's
// capacity; the rest are dropped with one log line.

#include <algorithm>
#include <cstring>

#include "comm/device/kxwcommhlipc.h"
#include "comm/device/kxwipcreplyreader.h"
#include "util/base/kxwstring.h"

namespace {

// Walks a selection mask of '0' and '1' characters and, for each '1', copies one item of an
// already received reply into the caller's record. OnGetDiagnosisResult owns the walk and the
// per-item layout, while DiagnosisReader binds the connection and reply id once and supplies the
// conversions that several items share. A list item stores its entry count first and then fills
// that many entries; the codec item filters and stores its count last. Read results are OR-ed
// together, so a failed field marks the whole call as failed but the remaining fields and items
// are still read.
constexpr const char* kModule = "diagnose";
// Upper bound of the mask scan and of the switch below. The last position, 15, is handled by the
// default label, so raising this number without adding cases would send the new positions to the
// firmware item as well.
constexpr int kMaskPositions = 16;

// Holds nothing but the connection pointer and the reply id, and does not own the connection. It
// is built on the stack for one call, and the connection must stay alive that long.
class DiagnosisReader {
public:
    DiagnosisReader(KXWCOMMUNICATION* comm, int commId) : comm_(comm), commId_(commId) {}

    // The result is used in two ways: read from directly when the section occurs once, or as the
    // list from which at(i) gives the reader of entry i.
    IpcReplyReader section(const char* name) const {
        return IpcReplyReader{comm_, commId_, name, -1, kModule};
    }
    // Instances of a list section counted by `key`, clamped to the capacity.
    int count(const IpcReplyReader& list, const char* key, int capacity) const {
        // The clamped number becomes both the stored count and the loop bound of the callers,
        // which keeps their indexing inside the record's fixed arrays.
        return ipcreply::clampCount(list.count(key), capacity, list.section);
    }
    // "chn_id" (1-based text), "ip" and "name" of one channel entry.
    int head(const IpcReplyReader& entry, KXWDiagnosisChannel_s* channel) {
        int64_t number = 0;
        int result = entry.readNumber("chn_id", &number);
        // The wire number starts at 1 and the record's at 0, so "1" is stored as 0 and "16" as 15.
        // After a failed read the old channel value stays, because the initial 0 would otherwise
        // be stored as channel -1.
        if (result == 0) {
            channel->channel = static_cast<int32_t>(number - 1);
        }
        // Address and name are read even when the channel number failed, so an entry can be partly
        // filled while the returned value is nonzero.
        result |= entry.readText("ip", channel->ip);
        result |= entry.readDisplayText("name", channel->name);
        return result;
    }
    // Reads through a 64-bit local because readNumber delivers that width, then narrows to the
    // record's 32-bit field. On failure *out keeps what it held before.
    int number32(const IpcReplyReader& entry, const char* key, int32_t* out) {
        int64_t number = 0;
        const int result = entry.readNumber(key, &number);
        if (result == 0) {
            *out = static_cast<int32_t>(number);
        }
        return result;
    }
    // A firmware version text, URL-decoded into its 129-byte field.
    int version(const IpcReplyReader& entry, const char* key, char* out) {
        // The encoded text goes into a local buffer first, so the caller's field never holds the
        // undecoded form. Decoding turns an escape such as "%20" into one character, so the text
        // does not grow and a destination of 129 bytes is enough.
        char text[129] = {};
        const int result = entry.readText(key, text);
        // Decoding waits for a successful read; otherwise the empty local text would replace the
        // version already in the record.
        if (result == 0) {
            KXWUrlDecode(text, out);
        }
        return result;
    }

private:
    KXWCOMMUNICATION* comm_;
    int commId_;
};

}  // namespace

// Returns -1 when an argument or the connection is missing, before the record is touched;
// otherwise 0 when all reads of the selected items succeeded and nonzero when one failed. The
// record is not cleared here, so fields and counts of unselected items keep the caller's values.
// Someone reading the record has to go by the same mask to know which parts this reply filled.
int KXWCOMMHLIPC::OnGetDiagnosisResult(const char* mask, KXWDiagnosisResult_s* out, int commId) {
    if (mask == nullptr || out == nullptr || GetComm() == nullptr) {
        return -1;
    }
    DiagnosisReader d(GetComm(), commId);
    // Collects results with |=, so it tells only whether something failed. Several different codes
    // merge into one value that need not equal any of them.
    int result = 0;
    // A mask shorter than sixteen characters selects nothing past its end.
    const size_t positions = strnlen(mask, kMaskPositions);
    for (size_t k = 0; k < positions; ++k) {
        // Only the character '1' selects. With the mask "1010" four positions are scanned and the
        // items at 0 and 2 are read; any other character skips its item without affecting the
        // result.
        if (mask[k] != '1') {
            continue;
        }
        switch (k) {
            case 0: {
                const IpcReplyReader s = d.section("nvr_network_status");
                result |= s.readInt("gateway_status", &out->gateway_status);
                result |= s.readInt("internet_status", &out->internet_status);
                result |= s.readInt("cloud_service_status", &out->cloud_service_status);
                result |= s.readInt("dns_status", &out->dns_status);
                break;
            }
            case 1: {
                const IpcReplyReader list = d.section("chn_network_status");
                // The count is stored before the entries are read and is not lowered when one of
                // them fails. A nonzero result can therefore go with a full count whose entries
                // are partly filled.
                out->network_count = d.count(list, "chn_id", KXW_DIAGNOSIS_CHANNELS);
                for (int i = 0; i < out->network_count; ++i) {
                    const IpcReplyReader e = list.at(i);
                    KXWDiagnosisNetwork_s& entry = out->network[i];
                    result |= d.head(e, &entry.chn);
                    result |= d.number32(e, "delay", &entry.delay);
                    result |= d.number32(e, "lost", &entry.lost);
                    result |= e.readInt("level", &entry.level);
                }
                break;
            }
            case 2: {
                const IpcReplyReader s = d.section("ip_conflict_status");
                result |= s.readInt("conflict_status", &out->conflict_status);
                // The address is read only when a conflict is reported, so its absence in a reply
                // without one cannot turn the result into a failure. In that case nvr_ip keeps its
                // former content, and conflict_status must be looked at first.
                if (out->conflict_status == 1) {
                    result |= s.readText("nvr_ip", out->nvr_ip);
                }
                break;
            }
            case 3: {
                const IpcReplyReader list = d.section("chn_conn_status");
                out->connection_count = d.count(list, "chn_id", KXW_DIAGNOSIS_CHANNELS);
                for (int i = 0; i < out->connection_count; ++i) {
                    const IpcReplyReader e = list.at(i);
                    KXWDiagnosisConnection_s& entry = out->connection[i];
                    result |= d.head(e, &entry.chn);
                    result |= e.readInt("conn_status", &entry.conn_status);
                    result |= e.readInt("ip_change", &entry.ip_change);
                }
                break;
            }
            case 4: {
                const IpcReplyReader list = d.section("harddisk_status");
                // Disk lists are counted by "id" and limited by the disk capacity, unlike the
                // channel lists, which are counted by "chn_id". The id is stored as sent, without
                // the subtraction that channel numbers get.
                out->disk_count = d.count(list, "id", KXW_DIAGNOSIS_DISKS);
                for (int i = 0; i < out->disk_count; ++i) {
                    const IpcReplyReader e = list.at(i);
                    KXWDiagnosisDisk_s& entry = out->disk[i];
                    result |= d.number32(e, "id", &entry.id);
                    result |= e.readInt("smart_status", &entry.smart_status);
                    result |= d.number32(e, "badblocks_count", &entry.badblocks_count);
                }
                break;
            }
            case 5: {
                const IpcReplyReader list = d.section("harddisk_disconnect_status");
                out->disconnect_count = d.count(list, "id", KXW_DIAGNOSIS_DISKS);
                for (int i = 0; i < out->disconnect_count; ++i) {
                    const IpcReplyReader e = list.at(i);
                    KXWDiagnosisDisconnect_s& entry = out->disconnect[i];
                    result |= d.number32(e, "id", &entry.id);
                    // The time is taken in 64 bits and not through number32, which would narrow it
                    // before it reaches the record. As there, a failed read leaves the stored
                    // field alone.
                    int64_t time = 0;
                    const int read = e.readNumber("time", &time);
                    if (read == 0) {
                        entry.time = time;
                    }
                    result |= read;
                }
                break;
            }
            case 6: {
                const IpcReplyReader list = d.section("harddisk_unformat_status");
                out->unformat_count = d.count(list, "id", KXW_DIAGNOSIS_CHANNELS);
                for (int i = 0; i < out->unformat_count; ++i) {
                    const IpcReplyReader e = list.at(i);
                    result |= d.number32(e, "id", &out->unformat[i].id);
                    result |= e.readInt("unformat_status", &out->unformat[i].unformat_status);
                }
                break;
            }
            case 7: {
                const IpcReplyReader list = d.section("chn_osd_status");
                out->osd_count = d.count(list, "chn_id", KXW_DIAGNOSIS_CHANNELS);
                for (int i = 0; i < out->osd_count; ++i) {
                    const IpcReplyReader e = list.at(i);
                    result |= d.head(e, &out->osd[i].chn);
                    result |= e.readInt("osd_status", &out->osd[i].osd_status);
                }
                break;
            }
            case 8: {
                // This item draws on two sections: one overwrite flag for the recorder, then the
                // list with a record state and a plan state for each channel.
                result |= d.section("chn_record_status").readInt("overwritten", &out->overwritten);
                const IpcReplyReader list = d.section("chn_record_plan_status");
                out->record_count = d.count(list, "chn_id", KXW_DIAGNOSIS_CHANNELS);
                for (int i = 0; i < out->record_count; ++i) {
                    const IpcReplyReader e = list.at(i);
                    KXWDiagnosisRecord_s& entry = out->record[i];
                    result |= d.head(e, &entry.chn);
                    result |= e.readInt("record_status", &entry.record_status);
                    result |= e.readInt("record_plan_status", &entry.record_plan_status);
                }
                break;
            }
            case 9: {
                // Only channels with a codec to fix are kept, in reply order.
                const IpcReplyReader list = d.section("chn_codec_status");
                // The unclamped count is needed here because the capacity applies to the kept
                // entries, not to those in the reply. Clamping first would lose a channel to fix
                // that stands behind many channels with nothing to fix.
                const int instances = list.count("chn_id");
                int kept = 0;
                int dropped = 0;
                for (int i = 0; i < instances; ++i) {
                    const IpcReplyReader e = list.at(i);
                    // Both states start at 0, so an entry whose reads store nothing counts as one
                    // to fix and is kept. Its failed reads also enter the result, as do those of
                    // entries that are skipped afterwards.
                    int32_t h265 = 0;
                    int32_t smart = 0;
                    result |= e.readInt("H265_status", &h265);
                    result |= e.readInt("smart_codec_status", &smart);
                    // An entry is skipped only when both states are nonzero: 1 and 1 is left out,
                    // while 1 and 0 or 0 and 1 is kept.
                    if (h265 != 0 && smart != 0) {
                        continue;
                    }
                    // A full array does not end the loop, since the later matches still have to be
                    // counted for the log line.
                    if (kept == KXW_DIAGNOSIS_CHANNELS) {
                        ++dropped;
                        continue;
                    }
                    KXWDiagnosisCodec_s& entry = out->codec[kept++];
                    entry.H265_status = h265;
                    entry.smart_codec_status = smart;
                    result |= d.head(e, &entry.chn);
                }
                if (dropped > 0) {
                    // The returned number is not needed, as kept is already within the capacity.
                    // The call is made for its log line and passes the full number of matches:
                    // with three dropped, that is the capacity plus 3.
                    ipcreply::clampCount(kept + dropped, KXW_DIAGNOSIS_CHANNELS,
                                         "chn_codec_status");
                }
                out->codec_count = kept;
                break;
            }
            case 10: {
                const IpcReplyReader s = d.section("harddisk_capacity_status");
                result |= d.number32(s, "total_capacity", &out->total_capacity);
                result |= d.number32(s, "left_capacity", &out->left_capacity);
                break;
            }
            case 11: {
                const IpcReplyReader s = d.section("monitor_status");
                result |= s.readInt("selfadaption_resolution", &out->selfadaption_resolution);
                result |= s.readText("current_resolution", out->current_resolution);
                result |= s.readText("optimized_resolution", out->optimized_resolution);
                break;
            }
            case 12:
                result |= d.section("quendra_id_status").readInt("bind_status", &out->bind_status);
                break;
            case 13:
                result |=
                    d.section("cloud_storage_status").readInt("status", &out->cloud_storage_status);
                break;
            case 14: {
                const IpcReplyReader list = d.section("chn_security_status");
                out->security_count = d.count(list, "chn_id", KXW_DIAGNOSIS_CHANNELS);
                for (int i = 0; i < out->security_count; ++i) {
                    const IpcReplyReader e = list.at(i);
                    result |= d.head(e, &out->security[i].chn);
                    result |= e.readInt("security_status", &out->security[i].security_status);
                }
                break;
            }
            // Reached only for position 15, as the scan stops at sixteen characters and 0 to 14
            // have their own cases. The recorder's own firmware comes from one section and that of
            // its channels from a list in another.
            default: {
                const IpcReplyReader s = d.section("firmware_status");
                result |= s.readInt("nvr_firmware_status", &out->nvr_firmware_status);
                result |= d.version(s, "firmware_version", out->nvr_firmware_version);
                const IpcReplyReader list = d.section("chn_firmware_status");
                out->firmware_count = d.count(list, "chn_id", KXW_DIAGNOSIS_CHANNELS);
                for (int i = 0; i < out->firmware_count; ++i) {
                    const IpcReplyReader e = list.at(i);
                    KXWDiagnosisFirmware_s& entry = out->firmware[i];
                    result |= d.head(e, &entry.chn);
                    result |= e.readInt("firmware_status", &entry.firmware_status);
                    result |= d.version(e, "firmware_version", entry.firmware_version);
                }
                break;
            }
        }
    }
    return result;
}
