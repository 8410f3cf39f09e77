/*
 * Turns calls on the cloud account into queued requests and copies their replies out to the
 * caller's records. A builder's return value tells only whether the request was queued: a negative
 * value is a failure, otherwise it is the comm id to keep until the receiver reports the reply.
 * The reader is then called with that id, and because it consumes the values, the caller must hold
 * on to its output. Sign-in calls change state that later requests on the same client share, so
 * one client stands for one session. The two bar-list helpers are static and use none of this.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "comm/cloud/kxwcloudrecords.h"
#include "comm/engine/kxwcommhl.h"

// Forward declarations are enough, because the signatures here use these types only through
// pointers. A source that looks inside them has to include their definitions itself.
class CommConfig;
struct KXWMsgQueue;

// The flag word of a cloud-account context: HTTPS through the client pool, and the cloud URL
// form (the token in the query of the method path, feedback and service comms on their hosts).
constexpr int KXWCLOUD_PROTOCOL = 0x40004;
// Every request of the cloud account waits this long for its reply.
constexpr int KXWCLOUD_TIMEOUT_MS = 5000;

// The client of the consumer cloud-account service: HTTPS JSON methods {"method","params"}.
//
// Builders store their values by key under a fresh comm id (each checked against the schema,
// the accepted results OR-ed), return the code of the first refused value (nothing is queued
// and the values are dropped), else submit with a timeout of 5000 ms to the caller's receiver and
// return the comm id. A null optional text leaves its key unset. Readers (On + the builder's name)
// read the finished request's reply values under that comm id; each value can be read once. List
// readers take the capacity of the caller's array, store at most that many entries, give the
// number stored, and log what they left out.
//
// Threads: builders and readers run on the caller's thread; the engine's executor sends and
// parses. The sign-in state (token, signed-in flag, session user name) lives in the context.
class KXWCOMMHLCLOUD : public KXWCOMMHL {
public:
    // `schema`: the loaded cloud-account schema (owned by the caller, outlives the client);
    // address and port of the service. The empty certificate pattern selects the TLS store's
    // domain entry that matches the host.
    KXWCOMMHLCLOUD(const CommConfig* schema, const char* address, int port);
    // The override compiles only because the base destructor is virtual, so a client may be
    // deleted through a KXWCOMMHL pointer.
    ~KXWCOMMHLCLOUD() override;
    // The constructor allocates the communication object that pComm points to. A copy would hold
    // the same pointer and so share its sign-in state and stored values. Declaring the copy
    // operations also leaves the class without implicit moves, so pass a client by pointer or
    // reference.
    KXWCOMMHLCLOUD(const KXWCOMMHLCLOUD&) = delete;
    KXWCOMMHLCLOUD& operator=(const KXWCOMMHLCLOUD&) = delete;

    // ---- sign-in and account ----
    // "login", or "secureLogin" when `secure`; `typeOrAppType` goes under "type" over the push
    // channel and under "appType" otherwise.
    int SignIn(const char* token, const char* cloudUserName, const char* cloudPassword,
               const char* typeOrAppType, const char* terminalUUID, int overPush, int secure,
               const char* terminalName, const char* terminalBindCode, KXWMsgQueue* receiver);
    // The flag overPush comes after the receiver here but before it in SignIn. A literal 0
    // converts to a null pointer, so a call with the two in the wrong order can still compile.
    int Login(const char* token, const char* cloudUserName, const char* cloudPassword,
              const char* appType, const char* terminalUUID, KXWMsgQueue* receiver, int overPush);
    // Unlike Login, this form takes a terminal name and a bind code and has no overPush flag. The
    // mail address and mobile number of the reply are read with OnSecureLogin.
    int SecureLogin(const char* token, const char* cloudUserName, const char* cloudPassword,
                    const char* appType, const char* terminalUUID, const char* terminalName,
                    const char* terminalBindCode, KXWMsgQueue* receiver);
    // Signs in on the push channel with the stored token and user name.
    int PushLogin(const char* type, const char* terminalUUID, KXWMsgQueue* receiver);
    // Takes no receiver, unlike the request builders around it, so the return value is the only
    // answer the caller gets.
    int ClearToken();
    // The caller passes neither token nor user name; the context keeps both between calls.
    int Logout(KXWMsgQueue* receiver);
    // The results of accepted values are OR-ed inside the request, for example 1 | 2 = 3, but a
    // successful submit returns the comm id instead. A caller that wants a password's strength
    // therefore can't take it from this return value.
    int Register(const char* cloudUserName, const char* cloudPassword, const char* veriCode,
                 KXWMsgQueue* receiver);
    // Here the caller chooses the terminal binding through enableTerminalBind;
    // RegisterWithTerminalBind takes the same arguments without that flag.
    int RegisterWithTerminal(const char* cloudUserName, const char* cloudPassword,
                             const char* veriCode, const char* appType, const char* terminalName,
                             const char* terminalUUID, int enableTerminalBind,
                             KXWMsgQueue* receiver);
    int RegisterWithTerminalBind(const char* cloudUserName, const char* cloudPassword,
                                 const char* veriCode, const char* appType,
                                 const char* terminalName, const char* terminalUUID,
                                 KXWMsgQueue* receiver);
    // A verification code stands where ModifyCloudPassword takes the old password, so this call
    // works without knowing the old one.
    int ResetCloudPassword(const char* cloudUserName, const char* cloudPassword,
                           const char* veriCode, KXWMsgQueue* receiver);
    // The old password comes before the new one. Both are plain texts, so the compiler does not
    // notice a swap.
    int ModifyCloudPassword(const char* cloudUserName, const char* oldCloudPassword,
                            const char* newCloudPassword, KXWMsgQueue* receiver);
    int GetCloudAccountStatus(const char* cloudUserName, KXWMsgQueue* receiver);
    int GetAccountInfo(const char* cloudUserName, KXWMsgQueue* receiver);
    // This class declares no reader for the code itself. The code that the user receives goes into
    // the veriCode argument of the check and register calls.
    int GetRegVeriCode(const char* cloudUserName, const char* appType, const char* terminalUUID,
                       KXWMsgQueue* receiver);
    int GetResetPasswordVeriCode(const char* cloudUserName, const char* appType,
                                 const char* terminalUUID, KXWMsgQueue* receiver);
    int CheckRegVeriCode(const char* cloudUserName, const char* veriCode, KXWMsgQueue* receiver);
    int CheckResetPasswordVeriCode(const char* cloudUserName, const char* veriCode,
                                   KXWMsgQueue* receiver);
    // First of four steps that add a mobile number to a mail account: the mailed code goes to
    // CheckEmailVC4MobileAdd and then to GetMobileVC4MobileAdd, and the code sent to the mobile
    // goes to AddMobile. Wait for each reply before the next step, since a returned comm id only
    // means that the request was queued.
    int GetEmailVC4MobileAdd(const char* email, KXWMsgQueue* receiver);
    int CheckEmailVC4MobileAdd(const char* email, const char* veriCode, KXWMsgQueue* receiver);
    int GetMobileVC4MobileAdd(const char* email, const char* veriCode, const char* mobile,
                              KXWMsgQueue* receiver);
    // The code is the third argument here but the second in GetMobileVC4MobileAdd. All three are
    // texts, so a wrong order compiles and sends values under the wrong keys.
    int AddMobile(const char* email, const char* mobile, const char* veriCode,
                  KXWMsgQueue* receiver);
    // The same four steps with the roles exchanged: the account's mobile number is confirmed
    // first, then the mail address to be added.
    int GetMobileVC4EmailAdd(const char* mobile, KXWMsgQueue* receiver);
    int CheckMobileVC4EmailAdd(const char* mobile, const char* veriCode, KXWMsgQueue* receiver);
    int GetEmailVC4EmailAdd(const char* mobile, const char* veriCode, const char* email,
                            KXWMsgQueue* receiver);
    // The account's existing identity comes first, as in AddMobile, so mobile and email stand in
    // the opposite order here.
    int AddEmail(const char* mobile, const char* email, const char* veriCode,
                 KXWMsgQueue* receiver);
    int GetTerminalBindFeatureStatus(KXWMsgQueue* receiver);
    int GetMobileVC4TerminalBindEnable(const char* cloudUserName, KXWMsgQueue* receiver);
    int EnableTerminalBind(const char* cloudUserName, const char* veriCode, KXWMsgQueue* receiver);
    int GetMobileVC4TerminalBindDisable(const char* cloudUserName, KXWMsgQueue* receiver);
    int DisableTerminalBind(const char* cloudUserName, const char* veriCode, KXWMsgQueue* receiver);
    // Takes the account password as well as the name, unlike the code requests for enabling and
    // disabling the feature.
    int GetMobileVC4TerminalBind(const char* cloudUserName, const char* cloudPassword,
                                 const char* appType, const char* terminalUUID,
                                 KXWMsgQueue* receiver);
    int GetBindTerminalInfo(KXWMsgQueue* receiver);
    // Give OnGetTerminalInfoListByPage an array of at least limit entries. With a capacity of 10
    // and 14 entries in the reply, 10 are stored and the other 4 only logged.
    int GetTerminalInfoListByPage(int index, int limit, KXWMsgQueue* receiver);
    // For a list set through CloudRequest::textList, a null array with a positive count refuses
    // the whole request, a null element goes out as an empty text, and a count of zero sets no
    // element.
    int RemoveTerminalList(const char* const* terminalUUIDs, int count, KXWMsgQueue* receiver);
    int UpdateTerminalName(const char* terminalUUID, const char* terminalName,
                           KXWMsgQueue* receiver);
    int GetTerminalLoginLogs(KXWMsgQueue* receiver);

    // Neither buffer comes with a size, so the reader can't check the room. The caller must
    // provide buffers large enough for the longest mail address and mobile number that the reader
    // writes.
    int OnSecureLogin(int commId, char* email, char* mobile);
    int OnGetAccountInfo(int commId, char* email, char* mobile);
    int OnGetCloudAccountStatus(int commId, int32_t* status);
    int OnGetTerminalBindFeatureStatus(int commId, int32_t* bindFeatureEnabled,
                                       int32_t* terminalBound);
    int OnGetBindTerminalInfo(int commId, CloudTerminalInfo* terminal);
    // The three numbers differ in kind: count is what was stored in terminals and never exceeds
    // capacity, while totalNum and currentIndex describe the paging of the service's list.
    int OnGetTerminalInfoListByPage(int commId, CloudTerminalInfo* terminals, int capacity,
                                    int32_t* count, int32_t* totalNum, int32_t* currentIndex);
    int OnGetTerminalLoginLogs(int commId, CloudLoginLog* logs, int capacity, int32_t* count);

    // ---- devices, sharing and entrustment ----
    int GetDeviceList(const char* protocol, const char* deviceType, KXWMsgQueue* receiver);
    int GetDeviceListByPage(const char* protocol, const char* const* deviceTypes, int typeCount,
                            int index, int limit, KXWMsgQueue* receiver);
    // The reader fills errors and offlineTimes side by side under a single capacity, so both
    // arrays need at least that many elements.
    int GetLastOfflineTimeByDeviceList(const char* const* deviceIds, int count,
                                       KXWMsgQueue* receiver);
    int SetAlias(const char* deviceId, const char* alias, KXWMsgQueue* receiver);
    // `role`: 0 owner, 1 trustee.
    int SetAliasWithRole(const char* deviceId, const char* alias, int role, KXWMsgQueue* receiver);
    int Bind(const char* barcode, const char* localUserName, const char* localPassword,
             int withPassword, KXWMsgQueue* receiver);
    int BindByQRCode(const char* qrCode, const char* localUserName, const char* localPassword,
                     int withPassword, KXWMsgQueue* receiver);
    int UnbindDevice(const char* deviceId, KXWMsgQueue* receiver);
    // One call serves both kinds of code, and isQRCode tells which kind is passed; binding has a
    // separate call for each.
    int GetDeviceStatusByCode(const char* code, int isQRCode, KXWMsgQueue* receiver);
    int GetQRCodeByDeviceId(const char* deviceId, KXWMsgQueue* receiver);
    int Passthrough(const char* deviceId, const char* requestData, KXWMsgQueue* receiver);
    int Passthrough4Trustee(const char* deviceId, const char* requestData, KXWMsgQueue* receiver);
    int GetFwList(const char* deviceId, const char* fwId, const char* hwId, KXWMsgQueue* receiver);
    // The firmware id comes before the device id, the reverse of GetFwList. Both are texts, so a
    // swapped call compiles.
    int UpdateFw(const char* fwId, const char* deviceId, KXWMsgQueue* receiver);
    int GetFwDownloadProgress(const char* deviceId, KXWMsgQueue* receiver);
    int GetDevicePluginsNum(const char* deviceId, KXWMsgQueue* receiver);
    // The part of the list is given by a first and a last index, not by an index and a limit as in
    // the page calls.
    int GetDeviceInstalledPlugins(const char* deviceId, int indexStart, int indexEnd,
                                  KXWMsgQueue* receiver);
    int GetDeviceCanUpdatePlugins(const char* deviceId, int indexStart, int indexEnd,
                                  KXWMsgQueue* receiver);
    int GetDeviceNotInstalledPlugins(const char* deviceId, int indexStart, int indexEnd,
                                     KXWMsgQueue* receiver);
    int GetPlugins(const char* deviceId, int indexStart, int indexEnd, const char* category,
                   KXWMsgQueue* receiver);
    int CheckPluginUpdate(const char* deviceId, const char* pluginId, const char* version,
                          int property, KXWMsgQueue* receiver);
    // Takes CloudShareInfo records, but its reader gives CloudShareEntry records, the type that
    // the delete, cancel and invitation calls accept.
    int ShareDeviceList(const CloudShareInfo* shares, int count, KXWMsgQueue* receiver);
    // Takes a single record without a count. OnShareDeviceSocial gives the share id, which is what
    // GetShareInfoSocialForApp asks for.
    int ShareDeviceSocial(const CloudShareInfo* share, KXWMsgQueue* receiver);
    int GetIntimateShareInfo(const char* shareId, KXWMsgQueue* receiver);
    // The list is walked by the text seqId and a limit. The reader returns only the number stored,
    // with no total and no next index, unlike the device and terminal pages.
    int GetIntimateShareListByDeviceForOwner(const char* seqId, int limit, const char* deviceId,
                                             const char* subDevice, KXWMsgQueue* receiver);
    int GetIntimateShareListBySharerForOwner(const char* seqId, int limit, const char* category,
                                             const char* sharerUserName, KXWMsgQueue* receiver);
    int GetIntimateShareListForOwner(const char* seqId, int limit, const char* category,
                                     KXWMsgQueue* receiver);
    int GetIntimateShareListForSharer(const char* seqId, int limit, const char* category,
                                      KXWMsgQueue* receiver);
    // This call, the sharer's cancel, the invitation answer and the social cancel have identical
    // parameters, so the compiler can't tell when the wrong one is used for the caller's role.
    int DeleteIntimateShareListForOwner(const CloudShareEntry* entries, int count,
                                        KXWMsgQueue* receiver);
    int CancelIntimateShareListForSharer(const CloudShareEntry* entries, int count,
                                         KXWMsgQueue* receiver);
    int HandleShareInvitation(const CloudShareEntry* entries, int count, KXWMsgQueue* receiver);
    int GetShareInfoSocialForApp(const char* shareId, KXWMsgQueue* receiver);
    int GetShareInfoSocialListByPage(const char* seqId, int limit, const char* category,
                                     KXWMsgQueue* receiver);
    int CancelSocialShareInfo(const CloudShareEntry* entries, int count, KXWMsgQueue* receiver);
    int GetEntrustDevVeriCode(const char* cloudUserName, KXWMsgQueue* receiver);
    int VerifyEntrustDevVeriCode(const char* veriCode, KXWMsgQueue* receiver);
    // One verification code covers the whole array of entries, while the reader gives its results
    // as a list.
    int NewEntrustment(const CloudNewEntrustment* entries, int count, const char* veriCode,
                       KXWMsgQueue* receiver);
    int UpdateEntrustment(const char* deviceId, int authorities, KXWMsgQueue* receiver);
    int CancelEntrustment(const char* deviceId, KXWMsgQueue* receiver);
    // To walk the list, pass the nextIndex from OnGetEntrustDevList as the next index. It has 64
    // bits on both sides, so don't keep it in an int.
    int GetEntrustDevList(int owner, int64_t index, int limit, KXWMsgQueue* receiver);
    int GetEntrustDevListByDevices(int owner, const char* const* deviceIds, int count,
                                   KXWMsgQueue* receiver);
    int GetValidEntrustCodeList(int64_t index, int limit, KXWMsgQueue* receiver);
    int GetValidEntrustCodeListByDevices(const char* const* deviceIds, int count,
                                         KXWMsgQueue* receiver);
    int TakeOverDevByEntrustCode(const char* entrustCode, KXWMsgQueue* receiver);
    int GetHistoryTrustee(KXWMsgQueue* receiver);
    // The switch and the schedule are changed by separate calls, this one and
    // ChangeOfflineMsgConfig, but OnGetOfflineMsgConfig reads both from one reply.
    int ChangeOfflineMsgButton(const char* deviceId, int enabled, KXWMsgQueue* receiver);
    int ChangeOfflineMsgConfig(const char* deviceId, int allTime,
                               const CloudOfflineInterval* intervals, int count,
                               KXWMsgQueue* receiver);
    int GetOfflineMsgConfig(const char* deviceId, KXWMsgQueue* receiver);
    int CheckStorageSupport(const char* const* deviceIds, int count, KXWMsgQueue* receiver);
    // `serviceType`: 0 "cloudStorage", 1 "aiCloudAssistance".
    int BatchGetDeviceCloudServiceInfo(const char* const* deviceIds, int count, int serviceType,
                                       KXWMsgQueue* receiver);
    // `aggregationMode` < 0: the raw samples; else the index of SUM, MAX, MIN, MEAN, DAILY_MEAN.
    int GetMetricValue(int64_t startTime, int64_t endTime, const char* deviceId,
                       int aggregationMode, KXWMsgQueue* receiver);
    int GetSpecDevConfVC(KXWMsgQueue* receiver);

    // Share lists as one text: `entries` appended to `out` (of `outSize` bytes) joined by "|".
    // 0, or -1 for a null argument, a null list with a positive count, or no room (the text is
    // then cut at the last whole entry).
    static int JoinBarList(char* out, int outSize, const char (*entries)[KXWCLOUD_BAR_ENTRY_SIZE],
                           int count);
    // Splits a text of at most 255 characters at "|" into up to 16 entries (empty pieces are
    // passed over); the number stored. 0, or -1 for a null argument or a longer text.
    static int SplitBarList(char (*entries)[KXWCLOUD_BAR_ENTRY_SIZE], int32_t* count,
                            const char* text);

    // Reads one device per call, selected by instance, and gives no count, so the caller has only
    // the return value to go by when stepping through the list. An instance already read can't be
    // read again.
    int OnGetDeviceList(int commId, int instance, CloudDeviceInfo* device);
    int OnGetDeviceListByPage(int commId, CloudDeviceInfo* devices, int capacity, int32_t* count,
                              int32_t* totalNum, int32_t* currentIndex);
    // `offlineTimes`: texts of 65 bytes.
    int OnGetLastOfflineTimeByDeviceList(int commId, int32_t* errors, char (*offlineTimes)[65],
                                         int capacity, int32_t* count);
    int OnBind(int commId, char* deviceId);
    int OnTakeOverDevByEntrustCode(int commId, char* deviceId);
    int OnGetDeviceStatusByCode(int commId, int32_t* online, int32_t* bindStatus, char* deviceType,
                                char* deviceModel);
    int OnGetQRCodeByDeviceId(int commId, char* qrCode);
    // Fills a single record, with no instance and no count, although the request is named for a
    // list.
    int OnGetFwList(int commId, CloudFirmwareInfo* firmware);
    int OnGetDevicePluginsNum(int commId, CloudPluginCounts* counts);
    // The three plugin list readers share their parameters and record type, and a comm id does not
    // show which list it belongs to. The caller has to remember which builder returned it.
    int OnGetDeviceInstalledPlugins(int commId, int instance, CloudPluginInfo* plugin);
    // The can-update and not-installed lists.
    int OnGetDevicePluginList(int commId, int instance, CloudPluginInfo* plugin);
    int OnGetPlugins(int commId, int instance, CloudPluginInfo* plugin);
    int OnShareDeviceList(int commId, CloudShareEntry* entries, int capacity, int32_t* count);
    int OnShareDeviceSocial(int commId, char* shareId);
    int OnPassthroughForShare(int commId, int instance, char* shareId, char* subDevice,
                              int32_t* errorCode);
    int OnGetIntimateShareInfo(int commId, CloudShareInfo* share);
    // The four intimate share list readers have the same signature; choose the one named after the
    // builder that returned the comm id.
    int OnGetIntimateShareListForOwner(int commId, CloudShareInfo* shares, int capacity,
                                       int32_t* count);
    int OnGetIntimateShareListByDeviceForOwner(int commId, CloudShareInfo* shares, int capacity,
                                               int32_t* count);
    int OnGetIntimateShareListBySharerForOwner(int commId, CloudShareInfo* shares, int capacity,
                                               int32_t* count);
    int OnGetIntimateShareListForSharer(int commId, CloudShareInfo* shares, int capacity,
                                        int32_t* count);
    int OnGetShareInfoSocialForApp(int commId, CloudShareInfo* share);
    int OnGetShareInfoSocialListByPage(int commId, CloudShareInfo* shares, int capacity,
                                       int32_t* count);
    int OnGetEntrustDevList(int commId, CloudEntrustedDevice* devices, int capacity, int32_t* count,
                            int64_t* nextIndex);
    // Uses the same record type as OnGetEntrustDevList, so code that handles the records must know
    // which of the two lists they came from.
    int OnGetValidEntrustCodeList(int commId, CloudEntrustedDevice* codes, int capacity,
                                  int32_t* count, int64_t* nextIndex);
    // Fills a vector instead of an array with a capacity, as OnGetHistoryTrustee does, so the
    // caller need not guess the number of results beforehand.
    int OnNewEntrustment(int commId, std::vector<CloudEntrustResult>* results);
    int OnGetHistoryTrustee(int commId, std::vector<std::string>* accounts);
    int OnGetOfflineMsgConfig(int commId, int32_t* enabled, int32_t* allTime,
                              CloudOfflineInterval* intervals, int capacity, int32_t* count);
    // Gives the same outputs as OnGetOfflineMsgConfig except for the enabled switch.
    int OnGetOfflineMsgTime(int commId, int32_t* allTime, CloudOfflineInterval* intervals,
                            int capacity, int32_t* count);
    // The support readers handle one device per call, so for several devices the caller repeats
    // the call with another instance.
    int OnCheckStorageSupport(int commId, int instance, CloudServiceSupport* support);
    int OnBatchGetDeviceCloudServiceInfo(int commId, int instance, CloudServiceSupport* support);
    int OnGetMetricValue(int commId, CloudMetricValues* values);

    // ---- push, app version, feedback and service addresses ----
    int ApplyForPushToken(const std::string& termId, const std::string& appId,
                          const std::string& appVer, const std::string& appVersionCode,
                          const std::string& osType, const std::string& osVer,
                          const std::string& protocolVersion, const std::string& signature,
                          KXWMsgQueue* receiver);
    int PostPushInfo(const char* mobileType, int versionCode, const char* appPackageName,
                     const char* appType, const char* pushType, const char* deviceToken,
                     const char* terminalUUID, int needBadge, KXWMsgQueue* receiver);
    // The terminal id comes first and the device token last; PostPushInfo has the token directly
    // before the terminal id. All are texts, so check the order when copying a call.
    int SetBadge(const char* terminalUUID, const char* mobileType, const char* appType, int badge,
                 const char* deviceToken, KXWMsgQueue* receiver);
    // Each of the two text arrays is followed directly by its own count. The package name leads
    // and the push token stands last before the receiver, unlike in PostPushInfo.
    int PostAppInfo(const char* packageName, int versionCode, int needBadge,
                    const char* terminalUUID, const char* appType, const char* const* deviceTypes,
                    int deviceTypeCount, const char* const* messageTypes, int messageTypeCount,
                    const char* channelName, const char* pushToken, KXWMsgQueue* receiver);
    int SubscribeAppMsg(const char* const* msgTypes, int count, const char* terminalUUID,
                        const char* mobileType, const char* deviceToken, const char* appType,
                        const char* pushType, KXWMsgQueue* receiver, int overPush);
    // Here deviceTypes is one number, not an array of texts as in PostAppInfo. It and overPush are
    // both ints after the receiver, so exchanging them goes unnoticed.
    int SubscribeMsg(const char* const* types, int count, KXWMsgQueue* receiver, int deviceTypes,
                     int overPush);
    int PushSubscribeMsg(const char* const* types, int count, KXWMsgQueue* receiver,
                         int deviceTypes);
    // `direction`: 0 "desc", 1 "asc".
    int GetNotificationByPage(int64_t indexTime, int direction, int limit, const char* terminalUUID,
                              const char* mobileType, const char* deviceToken, const char* appType,
                              const char* const* msgTypes, int count, KXWMsgQueue* receiver);
    int GetNewestAppVersion(const char* appPackageName, KXWMsgQueue* receiver);
    int GetNewestAppVersionWithPlatform(const char* appPackageName, int currentVersionCode,
                                        const char* platform, const char* platformVersion,
                                        const char* cloudUserName, KXWMsgQueue* receiver);
    // CloudVersionConfig is used in both directions: the caller passes records in, and
    // OnGetMultiVersionConfig fills records of the same type from the reply.
    int GetMultiVersionConfig(const char* appType, const char* os, int version,
                              const char* cloudUserName, const CloudVersionConfig* configs,
                              int count, KXWMsgQueue* receiver);
    // Ten texts stand in a row before the receiver, so the compiler can't catch a wrong order;
    // compare each argument with its parameter name.
    int UploadFeedback(const char* appName, const char* msg, const char* deviceModel,
                       const char* deviceHwVer, const char* fwVer, const char* feedbackType,
                       const char* phoneNumber, const char* platform, const char* platformVer,
                       const char* appVer, KXWMsgQueue* receiver);
    int CheckUnreadFeedback(const char* appName, KXWMsgQueue* receiver);
    // Three ints in a row set the start, the limit and the direction. The reader returns only the
    // number stored, while the FAQ reader also gives a total and the current index.
    int FetchFeedback(const char* appName, int start, int limit, int backward,
                      KXWMsgQueue* receiver);
    int GetFaqListByPage(const char* appName, const char* faqType, int index, int limit,
                         KXWMsgQueue* receiver);
    // The service is chosen by the type text here, whereas the address calls that follow take only
    // a receiver.
    int RequestUrl(const char* type, KXWMsgQueue* receiver);
    int GetAllUrl(KXWMsgQueue* receiver);
    int GetHlsUrl(KXWMsgQueue* receiver);
    int GetNewCloudUrl(KXWMsgQueue* receiver);
    int GetRelayMasterUrl(KXWMsgQueue* receiver);
    int GetRelaysUrl(KXWMsgQueue* receiver);
    int GetRelayUrl(KXWMsgQueue* receiver);
    int GetStatUrl(KXWMsgQueue* receiver);
    int GetStorageUrl(KXWMsgQueue* receiver);
    int GetStunUrl(KXWMsgQueue* receiver);
    int GetNewCaRelaysUrl(KXWMsgQueue* receiver);
    int GetNewCaRelayUrl(KXWMsgQueue* receiver);
    int RequestPlatformInfo(KXWMsgQueue* receiver);
    // `addresses`: texts of 48 bytes.
    int GetIpInfo(const char (*addresses)[48], int count, KXWMsgQueue* receiver);
    int GetServiceAccessInfo(const char* const* serviceIds, int count, KXWMsgQueue* receiver);
    int GetCloudStorageAccessInfo(KXWMsgQueue* receiver);

    // The push token and the address of the push server; both empty when missing.
    int OnApplyForPushToken(int commId, std::string* pushToken, std::string* pushServerUrl);
    // The output record comes before the comm id in the two app-version readers; the other readers
    // take the comm id first.
    int OnGetNewestAppVersionWithPlatform(CloudAppVersion* version, int commId);
    int OnGetNewestAppVersion(CloudAppVersion* version, int commId);
    int OnGetMultiVersionConfig(int commId, CloudVersionConfig* configs, int capacity,
                                int32_t* count);
    int OnCheckUnreadFeedback(int commId, int32_t* unread);
    int OnFetchFeedback(int commId, CloudFeedback* messages, int capacity, int32_t* count);
    int OnGetFaqListByPage(int commId, CloudFaqEntry* entries, int capacity, int32_t* count,
                           int32_t* totalNum, int32_t* currentIndex);
    // `url`: 257 bytes; `ip`: 33 bytes.
    int OnRequestUrl(int commId, char* url);
    int OnRequestIp(int commId, char* ip);
    // This reader and OnGetAllUrlWithModels fill the same record type. Because values can be read
    // only once, use just one of them for a given comm id.
    int OnGetAllUrl(int commId, CloudServiceUrls* urls);
    int OnGetAllUrlWithModels(int commId, CloudServiceUrls* urls);
    int OnRequestPlatformInfo(int commId, CloudPlatformKeys* keys);
    int OnGetIpInfo(int commId, CloudIpInfo* infos, int capacity, int32_t* count);
    // Here count is an input, the number of elements in services, and no stored number comes back,
    // unlike in the list readers with a capacity.
    int OnGetServiceAccessInfo(int commId, CloudServiceAccess* services, int count);
    // Fills the same record type as OnGetPushMsg, so fetched notifications and messages from the
    // push channel can share their handling.
    int OnGetNotificationByPage(int commId, CloudPushMessage* notifications, int capacity,
                                int32_t* count);
    // A message of the push channel, stored under `commId` by the push sweep.
    int OnGetPushMsg(int commId, CloudPushMessage* message, int32_t* badge);

private:
    // Common form behind Bind and BindByQRCode: comm names the method and codeKey the key for the
    // code, so a change here affects both ways of binding.
    int bindDevice(const char* comm, const char* codeKey, const char* code,
                   const char* localUserName, const char* localPassword, int withPassword,
                   KXWMsgQueue* receiver);
    // Carries only the fields that all register calls share. It has no terminal parameters, so
    // terminal data can't reach a request through it.
    int registerAccount(const char* comm, const char* cloudUserName, const char* cloudPassword,
                        const char* veriCode, KXWMsgQueue* receiver);
    // After comm it repeats the parameters of GetRegVeriCode and GetResetPasswordVeriCode, which
    // differ in the method they name.
    int veriCodeRequest(const char* comm, const char* cloudUserName, const char* appType,
                        const char* terminalUUID, KXWMsgQueue* receiver);
    // Serves both app-version readers. The method name in comm and the withPlatform flag must
    // match the request that commId came from.
    int readAppVersion(CloudAppVersion* version, int commId, const char* comm, bool withPlatform);
    // Reads the part that the two offline-message readers have in common, so the interval format
    // and the capacity limit need to be kept in one place only.
    int readOfflineIntervals(int commId, CloudOfflineInterval* intervals, int capacity,
                             int32_t* count);
};
