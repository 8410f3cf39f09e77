"""The simulated site: a self-hosted management server and its cameras on loopback.

One process: the management server's HTTPS API (a thread) answering from one content file,
and GStreamer's RTSP server (the main loop) with one mount per camera and one per recording.
README.md beside this file gives the command line, the output, the state folder, the request
log and the content file's fields.
"""
import argparse
import datetime
import html
import json
import os
import re
import signal
import stat
import struct
import subprocess
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler

HERE = os.path.dirname(os.path.abspath(__file__))
# The shared module is read from the source tree, which stays free of compiled caches.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "peers"))
import peerlib  # noqa: E402
import sitedevice  # noqa: E402

WRONG_PASSWORD = -80100
OLD_PASSWORD_WRONG = -20601
# The server's own refusal of an operation it does not offer ("设备不支持该操作").
NOT_SUPPORTED = -80391
# The server-side discovery's states: 1 still searching, 2 done.
DISCOVER_DONE = 2
# The states of an add of devices: 2 done.
ADD_DONE = 2
# The web pages of the site that the client embeds, each offered with the menu of its name.
BROWSER_PAGES = ("tvWall",)
# The site's web application: one page, whose views the client names after "#" (never sent).
WEB_PAGE_PATHS = ("/", "/index.html")
UNSERVED = -20000
NOT_FOUND = -20000
# No recording of the device at the asked time (the playback replies' per-entry code).
NO_RECORDING = -71114
# The password of every camera in the device details (the site never checks it).
DEVICE_PASSWORD = "site-camera"
FPS = 25
BITRATE = 600
OVERLAY_FORMAT = "%Y-%m-%d %H:%M:%S"
OVERLAY_LOOK = 'halignment=left valignment=top shaded-background=true font-desc="Sans 20"'
# Live cameras show the ball on slate blue, so that a live picture is never mistaken for a black
# (dead) one; recordings keep the ball on black.
LIVE_PATTERN = "ball background-color=0xff35526e"
SECRET = re.compile(r"password|passwd|pwd|token", re.IGNORECASE)
MOUNT = re.compile(r"^[A-Za-z0-9_-]+$")
CLOCK = re.compile(r"^([01][0-9]|2[0-3]):([0-5][0-9]):([0-5][0-9])$")


class ContentError(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# Content


def _need(cond, text):
    if not cond:
        raise ContentError(text)


def _keys(obj, where, required, optional=()):
    _need(isinstance(obj, dict), "%s is not an object" % where)
    for key in required:
        _need(key in obj, "%s has no \"%s\"" % (where, key))
    for key in obj:
        _need(key in required or key in optional, "%s has an unknown key \"%s\"" % (where, key))


def _text(value, where, low=1, high=None):
    _need(isinstance(value, str), "%s is not a text" % where)
    if len(value) < low:
        raise ContentError("%s is shorter than %d characters" % (where, low))
    if high is not None and len(value) > high:
        raise ContentError("%s is longer than %d characters" % (where, high))
    return value


def _int(value, where, low=None, high=None):
    _need(isinstance(value, int) and not isinstance(value, bool), "%s is not an integer" % where)
    if low is not None and value < low:
        raise ContentError("%s is below %d" % (where, low))
    if high is not None and value > high:
        raise ContentError("%s is above %d" % (where, high))
    return value


def _seconds(value, where):
    match = CLOCK.match(value) if isinstance(value, str) else None
    _need(match is not None, "%s is not a time HH:MM:SS" % where)
    return int(match.group(1)) * 3600 + int(match.group(2)) * 60 + int(match.group(3))


def check_content(content):
    """Checks the whole content; raises ContentError naming the first fault."""
    _keys(content, "content", ("account", "systemVersion", "project", "regions", "devices",
                               "recordings", "alarms", "tourGroups", "nextGroupId", "menus"),
          ("enterprises", "accounts"))
    _keys(content["account"], "account", ("user", "password", "userId", "realName"))
    _need(isinstance(content.get("accounts", []), list), "accounts is not a list")
    users, user_ids = set(), set()
    for index, account in enumerate([content["account"]] + content.get("accounts", [])):
        where = "account" if index == 0 else "account %d" % (index - 1)
        if index > 0:
            _keys(account, where, ("user", "password", "userId", "realName", "menus"))
        _text(account["user"], where + " user", 1, 32)
        _need(account["user"] not in users, "account %s is there twice" % account["user"])
        users.add(account["user"])
        _text(account["password"], where + " password", 6, 32)
        _int(account["userId"], where + " userId", 1)
        _need(account["userId"] not in user_ids,
              "account userId %d is there twice" % account["userId"])
        user_ids.add(account["userId"])
        _text(account["realName"], where + " realName", 1, 32)
    _text(content["systemVersion"], "systemVersion", 1, 16)
    project = content["project"]
    _keys(project, "project", ("id", "name"))
    _text(project["id"], "project id", 1, 32)
    _text(project["name"], "project name", 1, 128)

    _need(isinstance(content["regions"], list) and content["regions"], "regions is not a list")
    regions = {}
    for index, region in enumerate(content["regions"]):
        _keys(region, "region %d" % index, ("id", "name", "parent"))
        rid = _int(region["id"], "region %d id" % index, 1, 2**31 - 1)
        _need(rid not in regions, "region %d is there twice" % rid)
        _text(region["name"], "region %d name" % rid, 1, 128)
        _int(region["parent"], "region %d parent" % rid, 0)
        regions[rid] = region
    for rid, region in regions.items():
        seen, parent = {rid}, region["parent"]
        while parent != 0:
            _need(parent in regions, "region %d has unknown parent %d" % (rid, parent))
            _need(parent not in seen, "region %d is its own ancestor" % rid)
            seen.add(parent)
            parent = regions[parent]["parent"]

    mounts = set()

    def mount(value, where):
        _need(isinstance(value, str) and MOUNT.match(value) is not None,
              "%s mount is not a name of letters, digits, '-' and '_'" % where)
        _need(value not in mounts, "mount %s is there twice" % value)
        mounts.add(value)

    _need(isinstance(content["devices"], list) and content["devices"], "devices is not a list")
    devices = {}
    for index, device in enumerate(content["devices"]):
        _keys(device, "device %d" % index,
              ("id", "name", "region", "codec", "width", "height", "mount"), sitedevice.DEVICE_KEYS)
        did = device["id"]
        _need(isinstance(did, str) and did.isdigit() and 1 <= len(did) <= 18,
              "device %d id is not a decimal number of 1 to 18 digits" % index)
        _need(did not in devices, "device %s is there twice" % did)
        _text(device["name"], "device %s name" % did, 1, 128)
        _need(device["region"] in regions, "device %s is in no region" % did)
        _need(device["codec"] in ("h264", "h265"), "device %s codec is not h264 or h265" % did)
        for key, top in (("width", 1920), ("height", 1080)):
            _int(device[key], "device %s %s" % (did, key), 16, top)
            _need(device[key] % 2 == 0, "device %s %s is odd" % (did, key))
        mount(device["mount"], "device %s" % did)
        sitedevice.check_device(device, did, _need, _int)
        devices[did] = device

    _need(isinstance(content["recordings"], list), "recordings is not a list")
    for index, rec in enumerate(content["recordings"]):
        _keys(rec, "recording %d" % index, ("device", "day", "start", "end", "mount"))
        _need(rec["device"] in devices,
              "recording %d is of unknown device %s" % (index, rec["device"]))
        _int(rec["day"], "recording %d day" % index, 0, 6)
        start = _seconds(rec["start"], "recording %d start" % index)
        end = _seconds(rec["end"], "recording %d end" % index)
        _need(start < end, "recording %d ends before it starts" % index)
        mount(rec["mount"], "recording %d" % index)

    _need(isinstance(content["alarms"], list), "alarms is not a list")
    alarms = set()
    for index, alarm in enumerate(content["alarms"]):
        _keys(alarm, "alarm %d" % index, ("id", "device", "day", "time", "type", "name", "read"))
        aid = _int(alarm["id"], "alarm %d id" % index, 1)
        _need(aid not in alarms, "alarm %d is there twice" % aid)
        alarms.add(aid)
        _need(alarm["device"] in devices,
              "alarm %d is of unknown device %s" % (aid, alarm["device"]))
        _int(alarm["day"], "alarm %d day" % aid, 0, 6)
        _seconds(alarm["time"], "alarm %d time" % aid)
        _int(alarm["type"], "alarm %d type" % aid, 0)
        _text(alarm["name"], "alarm %d name" % aid, 1, 128)
        _need(isinstance(alarm["read"], bool), "alarm %d read is not true or false" % aid)

    _need(isinstance(content["tourGroups"], list), "tourGroups is not a list")
    groups = set()
    for index, group in enumerate(content["tourGroups"]):
        _keys(group, "tour group %d" % index,
              ("id", "name", "screenCount", "touringInterval", "devices"))
        gid = _int(group["id"], "tour group %d id" % index, 1, 2**31 - 1)
        _need(gid not in groups, "tour group %d is there twice" % gid)
        groups.add(gid)
        _text(group["name"], "tour group %d name" % gid, 1, 32)
        _int(group["screenCount"], "tour group %d screenCount" % gid, 0)
        _int(group["touringInterval"], "tour group %d touringInterval" % gid, 0)
        _need(isinstance(group["devices"], list) and len(group["devices"]) <= 256,
              "tour group %d devices is not a list of at most 256" % gid)
        for did in group["devices"]:
            _need(did in devices, "tour group %d holds unknown device %s" % (gid, did))
    _int(content["nextGroupId"], "nextGroupId", 1, 2**31 - 1)
    _need(all(content["nextGroupId"] > gid for gid in groups),
          "nextGroupId is not above every tour group id")

    def menus(entries, where, depth):
        _need(isinstance(entries, list), "%s is not a list" % where)
        for index, menu in enumerate(entries):
            at = "%s %d" % (where, index)
            _keys(menu, at, ("id", "name", "url"), ("children",) if depth == 0 else ())
            _int(menu["id"], at + " id", 1)
            _text(menu["name"], at + " name", 1, 256)
            _text(menu["url"], at + " url", 1, 256)
            if "children" in menu:
                menus(menu["children"], at + " children", 1)

    menus(content["menus"], "menu", 0)
    for index, account in enumerate(content.get("accounts", [])):
        menus(account["menus"], "account %d menu" % index, 0)
    check_enterprises(content.get("enterprises", []), content["project"]["id"])


def check_enterprises(enterprises, site_project):
    """The cloud account's enterprises: each with its root project and the projects under it."""
    _need(isinstance(enterprises, list), "enterprises is not a list")
    ids, codes, projects = set(), set(), {site_project}
    for index, enterprise in enumerate(enterprises):
        where = "enterprise %d" % index
        _keys(enterprise, where, ("id", "code", "name", "owner", "picture", "rootProject",
                                  "projects"))
        eid = _int(enterprise["id"], where + " id", 1, 2**31 - 1)
        _need(eid not in ids, "enterprise %d is there twice" % eid)
        ids.add(eid)
        where = "enterprise %d" % eid
        code = _text(enterprise["code"], where + " code", 1, 32)
        _need(code not in codes, "enterprise code %s is there twice" % code)
        codes.add(code)
        _text(enterprise["name"], where + " name", 1, 127)
        _int(enterprise["owner"], where + " owner", 0, 1)
        picture = _text(enterprise["picture"], where + " picture", 0, 127)
        _need(picture == "" or picture.startswith("/"),
              "%s picture is not empty and does not start with /" % where)
        root = enterprise["rootProject"]
        _keys(root, where + " rootProject", ("id", "name"))
        _text(root["id"], where + " rootProject id", 1, 32)
        _text(root["name"], where + " rootProject name", 1, 127)
        _need(root["id"] not in projects, "project %s is there twice" % root["id"])
        projects.add(root["id"])
        _need(isinstance(enterprise["projects"], list), "%s projects is not a list" % where)
        own = {root["id"]}
        for number, project in enumerate(enterprise["projects"]):
            at = "%s project %d" % (where, number)
            _keys(project, at, ("id", "name", "parent"))
            pid = _text(project["id"], at + " id", 1, 32)
            _need(pid not in projects, "project %s is there twice" % pid)
            projects.add(pid)
            _text(project["name"], "project %s name" % pid, 1, 127)
            # A parent comes before its children, so the tree has no cycles.
            _need(project["parent"] in own,
                  "project %s has a parent that is not an earlier project of %s" % (pid, where))
            own.add(pid)


def load_content(path):
    try:
        with open(path, encoding="utf-8") as handle:
            text = handle.read()
    except OSError as error:
        raise ContentError("cannot read %s: %s" % (path, error.strerror))
    try:
        content = json.loads(text)
    except ValueError as error:
        raise ContentError("content is not JSON: %s" % error)
    check_content(content)
    return content


# ---------------------------------------------------------------------------------------------
# Certificate


def ensure_certificate(state):
    cert = os.path.join(state, "site-cert.pem")
    key = os.path.join(state, "site-key.pem")
    if os.path.isfile(cert) and os.path.isfile(key):
        return cert, key
    # Made beside their final names and moved there, so a start that is cut short never leaves
    # a certificate without its key for the next start to reuse.
    part = os.path.join(state, ".site-new-%d" % os.getpid())
    command = ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
               "ec_paramgen_curve:P-256", "-nodes", "-keyout", part + "-key.pem", "-out",
               part + "-cert.pem", "-days", "3650", "-subj", "/CN=127.0.0.1", "-addext",
               "subjectAltName=IP:127.0.0.1"]
    result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            timeout=60, check=False)
    if result.returncode != 0:
        raise RuntimeError("openssl cannot make the certificate: %s"
                           % result.stderr.decode(errors="replace").strip().splitlines()[-1:])
    os.replace(part + "-key.pem", key)
    os.replace(part + "-cert.pem", cert)
    return cert, key


# ---------------------------------------------------------------------------------------------
# Times on the site's local calendar


class Calendar:
    def __init__(self):
        self.today = datetime.date.today()

    def date(self, day):
        return self.today - datetime.timedelta(days=day)

    def moment(self, day, clock):
        """A local date and time of day ("HH:MM:SS") as a naive datetime."""
        hours, minutes, seconds = (int(part) for part in clock.split(":"))
        return datetime.datetime.combine(self.date(day), datetime.time(hours, minutes, seconds))

    def epoch(self, day, clock):
        return int(time.mktime(self.moment(day, clock).timetuple()))


# ---------------------------------------------------------------------------------------------
# The management server


def size_of(begin, end):
    """A recording's size in bytes at 75000 bytes a second, within the reply's 32-bit field."""
    return min((end - begin) * 75000, 2**31 - 1)


def masked(value):
    if isinstance(value, dict):
        return {key: ("***" if SECRET.search(key) else masked(item))
                for key, item in value.items()}
    if isinstance(value, list):
        return [masked(item) for item in value]
    return value


class DownloadChannels:
    """The clip download of a recording: the client opens a download channel for a device's time
    range, asks its URL and reads it like a playback stream (the recording's mount, tagged with
    the recording time from the range's start), and closes the channel when it is done. The
    sessions share the playback sessions' tables, so the RTSP side binds and tags them alike."""

    def download_methods(self):
        return {
            "addDownloadFileChn": self.add_download,
            "getDownLoadUrl": self.download_url,
            "deleteDownloadFileChn": self.delete_download,
        }

    def add_download(self, body):
        video = body.get("videoDevId", "")
        if video not in self.devices:
            return self.error(NOT_FOUND, "unknown device")
        start = body.get("startTime", 0)
        end = body.get("endTime", start)
        if not isinstance(start, int) or not isinstance(end, int) or end < start:
            return self.error(NOT_FOUND, "bad time range")
        # The recording that holds the start, or the first one after it within the range.
        mount = self.recording_at(video, start)
        if mount is None or self.clamped(mount, start) >= max(end, start + 1):
            return self.error(NO_RECORDING, "no recording in the asked range")
        session = "dl-" + uuid.uuid4().hex[:16]
        self.sessions[session] = mount
        self.clocks[session] = [self.clamped(mount, start), 0]
        return self.ok({"sessionId": session})

    def download_session(self, body):
        """The open download channel the request names, None for any other session id."""
        session = body.get("sessionId")
        if isinstance(session, str) and session.startswith("dl-") and session in self.sessions:
            return session
        return None

    def download_url(self, body):
        session = self.download_session(body)
        if session is None:
            return self.error(NOT_FOUND, "unknown session")
        mount = self.sessions[session]
        waiting = self.unbound.setdefault(mount, [])
        if session not in waiting:
            waiting.append(session)
        return self.ok({"url": self.url(mount)})

    def delete_download(self, body):
        session = self.download_session(body)
        if session is None:
            return self.error(NOT_FOUND, "unknown session")
        mount = self.sessions.pop(session)
        self.clocks.pop(session, None)
        if session in self.unbound.get(mount, []):
            self.unbound[mount].remove(session)
        return self.ok({})


class Site(DownloadChannels):
    def __init__(self, content, calendar, state):
        self.content = content
        self.calendar = calendar
        self.lock = threading.Lock()
        self.faults = FaultRules()
        self.log_path = os.path.join(state, "requests.log")
        self.rtsp_port = 0
        self.devices = {device["id"]: device for device in content["devices"]}
        self.regions = {region["id"]: region for region in content["regions"]}
        self.recordings = content["recordings"]
        self.read = {alarm["id"]: alarm["read"] for alarm in content["alarms"]}
        self.groups = [dict(group, devices=list(group["devices"]))
                       for group in content["tourGroups"]]
        self.next_group = content["nextGroupId"]
        self.sessions = {}
        # Where each playback session stands: [the recording time it plays from, a count of
        # its seeks]. The recording's stream tags its packets with that time as it goes on.
        self.clocks = {}
        # The sessions whose URL was handed out but whose RTSP client has not come yet, by
        # mount: the next client of a mount plays the oldest of them.
        self.unbound = {}
        self.enterprises = content.get("enterprises", [])
        # Every enterprise project by id: (enterprise, project record of the file); the root
        # projects are there with the parent None.
        self.projects = {}
        for enterprise in self.enterprises:
            root = enterprise["rootProject"]
            self.projects[root["id"]] = (enterprise, dict(root, parent=None))
            for project in enterprise["projects"]:
                self.projects[project["id"]] = (enterprise, project)
        # The accounts by user name, each with its menus; the main account holds the file's
        # top-level menus. Passwords change for the run (setOwnPassword), never in the file.
        self.accounts = {}
        for account in [dict(content["account"], menus=content["menus"])] + [
                dict(extra) for extra in content.get("accounts", [])]:
            self.accounts[account["user"]] = account
        self.main_user = content["account"]["user"]
        # The signed-in sessions (the SESSION cookie of each sign-in) by their account; the
        # account that asks is the one of the request's cookie, the main account without one.
        self.signed = {}
        self.session = ""
        self.asking = self.accounts[self.main_user]
        # The message subscriptions of the run by project id, then by device id: the message
        # types subscribed.
        self.subscriptions = {}
        self.cameras = sitedevice.Cameras(content["devices"])
        # The server-side discoveries and adds of the run by their keys.
        self.discoveries = set()
        self.adds = {}
        self.methods = {
            **self.download_methods(),
            "getModuleSpec": self.module_spec,
            "getSystemVersion": self.system_version,
            "login": self.login,
            "logout": self.logout,
            "registerUser": self.register,
            "getCurrentUser": self.current_user,
            "getRootProjects": self.root_projects,
            "getProjectChildren": self.project_children,
            "setCurrentProject": self.current_project,
            "getEnterpriseList": self.enterprise_list,
            "getStunUrl": self.stun_url,
            "getBizToken": self.biz_token,
            "getRootRegions": self.root_regions,
            "getRegionChildren": self.region_children,
            "getRootRegionsExcludeEmptyWithPermission": self.root_regions,
            "getRegionChildrenExcludeEmptyWithPermission": self.region_children,
            "getRegionStatistics": self.region_statistics,
            "getAllResourceInfo": self.resource_info,
            "getDeviceInRegion": self.devices_in_region,
            "getPreviewDeviceInRegion": self.devices_in_region,
            "getPlaybackDeviceInRegion": self.devices_in_region,
            "getDeviceInRegionWithPermission": self.devices_with_permission,
            "getDeviceDetails": self.device_details,
            "modifyDeviceDetails": self.modify_device,
            "getDeviceList": self.device_list,
            "getDeviceInfoByMac": self.device_by_mac,
            "queryUserMenuList": self.menu_list,
            "userAuthorityCheck": self.authority_check,
            "getUtilityBrowserPage": self.browser_page,
            "setOwnPassword": self.own_password,
            "setOwnInfo": self.own_info,
            "getServerList": self.server_list,
            "getServerDetails": self.server_details,
            "syncDevInfo": self.nothing,
            "syncDevInfoStatus": self.sync_status,
            "getAddedStatusByMacList": self.added_status,
            "startDeviceDiscover": self.start_discover,
            "getDeviceDiscoverResult": self.discover_result,
            "addDeviceList": self.add_devices,
            "getAddingDeviceListResult": self.adding_result,
            "moveDeviceListToRegion": self.move_to_region,
            "moveDeviceListToProject": self.move_to_project,
            "checkUploadServerAvailable": self.not_supported,
            "uploadToServer": self.not_supported,
            "getUploadToServerProcess": self.not_supported,
            "cancelUploadToServer": self.not_supported,
            "getRecordUnionDeviceInfo": self.union_devices,
            # The hosted service's message subscriptions (the site answers as the hosted
            # service too).
            "getAllDeviceSubscriptionInfo": self.device_subscriptions,
            "getProjectSubscriptionInfo": self.project_subscription,
            "getSubscriptionInfo": self.subscription,
            "subscribeMessage": self.subscribe,
            "batchSubscribeMessage": self.batch_subscribe,
            "deleteSubscriptionInfo": self.delete_subscription,
            "batchDeleteSubscriptionInfo": self.batch_delete_subscription,
            "addPreviewChn": self.add_preview,
            "getPreviewUrl": self.preview_url,
            "delPreviewChn": self.del_preview,
            "getMultitransUrl": self.multitrans_url,
            "requestBidirectionStream": self.bidirection_stream,
            "getStoragesById": self.storages,
            "addPlaybackChn": self.add_playback,
            "getPlaybackUrl": self.playback_url,
            "suspendPlayback": self.playback_step,
            "setPlaybackCfg": self.playback_cfg,
            "setPlaybackFlowRate": self.playback_step,
            "deletePlaybackChn": self.delete_playback,
            "searchYear": self.search_year,
            "searchVideo": self.search_video,
            "v3/searchVideo": self.search_video_v3,
            "queryAlarmLogForUtility": self.alarms_for_utility,
            "queryAlarmLog": self.alarms,
            "setLogReadForUtility": self.mark_read,
            "setLogRead": self.mark_read,
            "setAllLogReadForUtility": self.mark_all_read,
            "setLogReadForProject": self.mark_all_read,
            "setLogReadForTriggerSource": self.mark_sources_read,
            "getDeviceGroupList": self.group_list,
            "getDeviceListInGroup": self.group_devices,
            "addDeviceGroup": self.add_group,
            "updateDeviceGroup": self.update_group,
            "deleteDeviceGroup": self.delete_group,
            # Device requests, passed on to the camera (/vurn/devConfig/v1/passthrough).
            "passthrough": self.cameras.passthrough,
            # The platform's own PTZ move of a camera with a PTZ head.
            "motionCtrl": self.cameras.motion_ctrl,
            "reset": self.ptz_reset,
            # Cloud storage, which the site sells to none of its devices.
            "getMonitorDeviceInfoByPage": self.monitor_devices,
            "getEventCalendar": self.event_calendar,
            "getEventCountOfDate": self.event_count,
            "getEventListByPage": self.event_list,
            "getEventIndexesByPage": self.event_indexes,
            "getDecryptKey": self.decrypt_key,
        }

    # -- the log

    def log(self, entry):
        # When the request was answered, which tells a test what came before a step it saw.
        entry["at"] = round(time.time(), 3)
        line = json.dumps(entry, ensure_ascii=False)
        with self.lock:
            with open(self.log_path, "a", encoding="utf-8") as handle:
                handle.write(line + "\n")

    # -- dispatch

    @staticmethod
    def method_of(path):
        """The wire method of a URL path: its last segment. The paths of "searchVideo" (version
        2) and "v3/searchVideo" differ only in the version: /vurn/playback/v2/searchVideo and
        /vurn/playback/v3/searchVideo."""
        parts = [part for part in path.split("?", 1)[0].split("/") if part]
        if len(parts) >= 2 and parts[-2] == "v3" and parts[-1] == "searchVideo":
            return "v3/searchVideo"
        return parts[-1] if parts else ""

    def session_of(self, cookie):
        """The SESSION value of a Cookie header ("" without one)."""
        for part in (cookie or "").split(";"):
            name, _, value = part.strip().partition("=")
            if name == "SESSION":
                return value
        return ""

    def answer(self, path, text, cookie=""):
        """(HTTP headers, reply object, fault rule or None) of one request; logs it. A fault
        rule that takes the request either replaces the reply (an error code) or tells the
        caller how to break its way back (a close, a cut body); a delay has been waited out
        here before the request is served."""
        method = self.method_of(path)
        try:
            body = json.loads(text) if text.strip() else {}
        except ValueError:
            body = None
        entry = {"path": path, "method": method.split("/")[-1],
                 "body": masked(body) if body is not None else "<not JSON>"}
        fault = self.faults.take(method)
        if fault is not None:
            entry["fault"] = fault.kind
            if fault.kind == "error":
                # The server refuses the request: nothing of it is done.
                entry["error_code"] = fault.value
                self.log(entry)
                return [], self.error(fault.value, "fault rule: error %d" % fault.value), fault
            if fault.kind == "delay":
                # A server that does the work, only too late for the client. The request is
                # logged as its wait begins, so that a test sees at once that the rule took it.
                self.log(entry)
                time.sleep(fault.value)
                entry = None
        handler = self.methods.get(method)
        headers = []
        if handler is None:
            reply = {"error_code": UNSERVED, "error_msg": "unserved " + method, "result": {}}
            entry.update({"unserved": True, "note": "unserved " + method})
        elif not isinstance(body, dict):
            reply = {"error_code": NOT_FOUND, "error_msg": "the body is not a JSON object",
                     "result": {}}
        else:
            try:
                with self.lock:
                    self.session = self.session_of(cookie)
                    self.asking = self.accounts[self.signed.get(self.session, self.main_user)]
                    reply = handler(body)
            except (AttributeError, ContentError, KeyError, TypeError, ValueError) as error:
                # A body of the wrong shape gets an error reply, not a dropped connection.
                reply = {"error_code": NOT_FOUND, "error_msg": "bad request: %s" % error,
                         "result": {}}
            if isinstance(reply, tuple):
                reply, headers = reply
            # A device request the camera does not serve is noted as an unserved method is.
            note = reply.pop(sitedevice.NOTE, None)
            if note is not None:
                entry.update({"unserved": True, "note": "unserved " + note})
        if entry is not None:
            entry["error_code"] = reply.get("error_code", 0)
            self.log(entry)
        return headers, reply, fault

    def web_page(self, path, cookie):
        """The site's web application for the client's embedded browser (the TV wall): a page
        that names the site and the account of the session cookie. Logged as method "page"."""
        with self.lock:
            user = self.signed.get(self.session_of(cookie))
            project = self.content["project"]["name"]
        self.log({"path": path, "method": "page", "body": {}, "signedIn": user is not None,
                  "error_code": 0})
        who = html.escape(user) if user is not None else "not signed in"
        # The empty icon link keeps the browser from asking for a /favicon.ico the site has not.
        return ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>TV wall</title>"
                "<link rel=\"icon\" href=\"data:,\">"
                "</head><body style=\"font: 20px sans-serif\"><h1>TV wall</h1>"
                "<p id=\"project\">%s</p><p id=\"user\">%s</p></body></html>"
                % (html.escape(project), who))

    # -- helpers

    @staticmethod
    def ok(result):
        return {"error_code": 0, "result": result}

    @staticmethod
    def error(code, text):
        return {"error_code": code, "error_msg": text, "result": {}}

    def url(self, mount):
        return "rtsp://127.0.0.1:%d/%s" % (self.rtsp_port, mount)

    def project_record(self):
        project = self.content["project"]
        return {"projectId": project["id"], "projectName": project["name"], "order": 1,
                "projectLvl": 1, "parentId": "", "hasChildren": 0, "createTime": 1700000000000,
                "isEditable": 1, "updateTime": "1700000000000"}

    def region_record(self, region, permission=False):
        children = any(other["parent"] == region["id"] for other in self.regions.values())
        record = {"regionId": region["id"], "regionName": region["name"],
                  "order": list(self.regions).index(region["id"]) + 1,
                  "regionLevel": self.level(region), "sysType": 1,
                  "parentId": region["parent"], "projectId": self.content["project"]["id"],
                  "hasChildren": 1 if children else 0, "updateTime": "1700000000000"}
        if not permission:
            record.update({"mediaServerId": 1, "mediaServerName": "site-media",
                           "mediaServerIpAddr": "127.0.0.1"})
        return record

    def level(self, region):
        depth = 1
        while region["parent"] != 0:
            region = self.regions[region["parent"]]
            depth += 1
        return depth

    def region_of(self, device):
        return self.regions[device["region"]]

    # -- servers and versions

    def module_spec(self, _body):
        return self.ok({
            "playback": {"version": "1.0", "searchVideo": [2]},
            "deviceManager": {"version": "1.0"},
            # Client permissions set: the client plays only the streams the menus allow.
            "account": {"version": "1.0", "clientPermissions": [1], "app/login": [1, 2],
                        "getDeviceGroupList": [1]},
            "resource": {"version": "1.0", "getRegionStatistics": [1]},
            "preview": {"version": "1.0", "getMultitransUrl": [0]},
            # The browser pages are served: the client asks which ones the account may open.
            "protocol": {"version": "1.0", "getUtilityBrowserPage": [1]},
            "logManager": {"version": "1.0", "setLogReadForProject": [1]},
        })

    def system_version(self, _body):
        version = self.content["systemVersion"]
        return self.ok({"systemVersion": version, "systemFunctionalVersion": version,
                        "appMinimumVersion": "1.0.0"})

    # -- account

    def login(self, body):
        account = self.accounts.get(body.get("username"))
        if account is None or body.get("password") != account["password"]:
            reply = self.error(WRONG_PASSWORD, "用户名或密码错误")
            reply["result"] = {"remainInputTimes": 5, "remainLockTime": 0,
                               "statusCode": WRONG_PASSWORD, "clientLimit": 0}
            return reply
        session = uuid.uuid4().hex
        self.signed[session] = account["user"]
        reply = self.ok({"remainInputTimes": 5, "remainLockTime": 0, "statusCode": 0,
                         "clientLimit": 0})
        return reply, [("Set-Cookie", "SESSION=%s; Path=/; HttpOnly" % session)]

    def nothing(self, _body):
        return self.ok({})

    def logout(self, _body):
        self.signed.pop(self.session, None)
        return self.ok({})

    def own_password(self, body):
        """The asking account's new password, kept for the run. A wrong old password gets the
        server's code for a name and password that do not match."""
        old, new = body.get("oldPassword"), body.get("newPassword")
        if not isinstance(new, str) or not 6 <= len(new) <= 32:
            return self.error(NOT_FOUND, "bad new password")
        if old != self.asking["password"]:
            return self.error(OLD_PASSWORD_WRONG, "账户名和密码不匹配")
        self.asking["password"] = new
        return self.ok({})

    def register(self, body):
        """A new account for the run (the file is never rewritten), without menus: the server's
        administrator gives those. A name already taken is refused and nothing changes."""
        user, password = body.get("username"), body.get("password")
        if not isinstance(user, str) or not 1 <= len(user) <= 32:
            return self.error(NOT_FOUND, "bad user name")
        if not isinstance(password, str) or not 6 <= len(password) <= 32:
            return self.error(NOT_FOUND, "bad password")
        if user in self.accounts:
            return self.error(NOT_FOUND, "user name taken")
        account = {"user": user, "password": password, "menus": [],
                   "userId": 1 + max(other["userId"] for other in self.accounts.values()),
                   "realName": body.get("realName", user)}
        for key in ("realName", "email", "phone"):
            if key in body:
                _need(isinstance(body[key], str), "%s is not a text" % key)
                account[key] = body[key]
        self.accounts[user] = account
        return self.ok({})

    def own_info(self, body):
        """The asking account's name, mail and phone of the run (getCurrentUser gives them)."""
        for key in ("realName", "email", "phone"):
            if key in body:
                _need(isinstance(body[key], str), "%s is not a text" % key)
                self.asking[key] = body[key]
        return self.ok({})

    def current_user(self, _body):
        account = self.asking
        return self.ok({
            "userId": account["userId"], "status": 1, "loginTimes": 1, "sysDefault": 0,
            "previewAllowTime": -1, "sessionExpireTime": 3600, "username": account["user"],
            "realName": account["realName"], "email": account.get("email", "operator@site.test"),
            "description": "simulated site operator", "phone": account.get("phone", "10000000000"),
            "expireTime": 4102444800000, "createTime": 1700000000000,
            "lastLoginTime": int(time.time()) * 1000, "expired": False,
            "authorityUpdateTime": "1700000000000",
            "roleInfo": [{"roleId": 1, "roleName": "operator"}]})

    def menu_list(self, _body):
        def record(menu, parent):
            out = {"menuId": menu["id"], "menuName": menu["name"], "menuUrl": menu["url"],
                   "sysType": 1, "parentId": parent}
            if "children" in menu:
                out["children"] = [record(child, menu["id"]) for child in menu["children"]]
            return out
        return self.ok([record(menu, 0) for menu in self.asking["menus"]])

    def flat_menus(self):
        """The asking account's menus and their children: (menu, parent id)."""
        for menu in self.asking["menus"]:
            yield menu, 0
            for child in menu.get("children", []):
                yield child, menu["id"]

    def authority_check(self, body):
        # A right held: its menu record; one not held: no "menuId", which the client reads as
        # refused.
        for menu, parent in self.flat_menus():
            if menu["name"] == body.get("param"):
                return self.ok({"menuId": menu["id"], "sysType": 1, "menuType": 1,
                                "parentId": parent, "menuName": menu["name"],
                                "menuUrl": menu["url"], "menuIcon": ""})
        return self.ok({})

    def browser_page(self, _body):
        # The web pages the client may embed: the TV wall for an account with its menu.
        held = {menu["name"] for menu, _parent in self.flat_menus()}
        return self.ok({"utilityBrowserPage": [page for page in BROWSER_PAGES if page in held]})

    @staticmethod
    def not_supported(_body):
        # What the server answers for an operation it does not offer: the site runs no upload
        # server.
        return Site.error(NOT_SUPPORTED, "设备不支持该操作")

    # -- the site's servers

    def server_record(self):
        """The site's one media server: the one every region names."""
        return {"id": "1", "name": "site-media", "status": 1, "port": self.rtsp_port,
                "enable": True, "type": "stream-manager",
                "projectId": self.content["project"]["id"], "ip": "127.0.0.1",
                "config": {"localServerPort": self.rtsp_port, "localServerIp": "127.0.0.1",
                           "remoteServerPort": self.rtsp_port, "remoteServerIp": "127.0.0.1",
                           "rtspPort": self.rtsp_port, "msgReportPort": 0}}

    def server_list(self, _body):
        return self.ok({"total": 1, "list": [self.server_record()]})

    def server_details(self, body):
        if str(body.get("serverId")) != "1":
            return self.error(NOT_FOUND, "unknown server")
        record = self.server_record()
        record.pop("id")
        return self.ok(record)

    # -- device management

    def sync_status(self, _body):
        # The site's devices are always in step: a sync is done at once.
        return self.ok({"percent": 100})

    def added_status(self, body):
        macs = body.get("macList", [])
        _need(isinstance(macs, list), "macList is not a list")
        known = {str(device.get("mac", "")).upper() for device in self.devices.values()}
        return self.ok([{"mac": mac, "addedStatus": 1 if str(mac).upper() in known else 0}
                        for mac in macs])

    def start_discover(self, _body):
        key = uuid.uuid4().hex
        self.discoveries.add(key)
        return self.ok({"key": key})

    def discover_result(self, body):
        # The site's server finds no device on its network that is not on the site yet.
        if body.get("key") not in self.discoveries:
            return self.error(NOT_FOUND, "unknown discovery")
        return self.ok({"status": DISCOVER_DONE, "total": 0, "list": []})

    def add_devices(self, body):
        ids = body.get("devIdList", [])
        _need(isinstance(ids, list), "devIdList is not a list")
        key = body.get("key")
        if key not in self.discoveries:
            return self.error(NOT_FOUND, "unknown discovery")
        # Only what the discovery found can be added, and it found nothing.
        self.adds[key] = [str(did) for did in ids]
        return self.ok({})

    def adding_result(self, body):
        ids = self.adds.get(body.get("key"))
        if ids is None:
            return self.error(NOT_FOUND, "unknown add")
        return self.ok({"status": ADD_DONE, "successNum": 0, "failNum": len(ids),
                        "failList": [{"devId": did, "error_code": NOT_FOUND} for did in ids],
                        "successList": []})

    def move_to_region(self, body):
        ids = body.get("devIdList", [])
        _need(isinstance(ids, list), "devIdList is not a list")
        try:
            region = int(body.get("regionId"))
        except (TypeError, ValueError):
            region = None
        if region not in self.regions or any(str(did) not in self.devices for did in ids):
            return self.error(NOT_FOUND, "unknown device or region")
        for did in ids:
            self.devices[str(did)]["region"] = region
        return self.ok({})

    def move_to_project(self, body):
        ids = body.get("devIdList", [])
        _need(isinstance(ids, list), "devIdList is not a list")
        # The site's devices are all in its one project already: a move there changes nothing.
        # Enterprise projects hold no devices on the site.
        if (body.get("projectId") != self.content["project"]["id"]
                or any(str(did) not in self.devices for did in ids)):
            return self.error(NOT_FOUND, "unknown device or project")
        return self.ok({})

    def monitor_devices(self, body):
        # The devices with a cloud-storage service: the site sells none.
        filters = body.get("filterAnd", {})
        _need(isinstance(filters, dict), "filterAnd is not an object")
        return self.ok({"total": 0, "list": []})

    def union_devices(self, body):
        # The device whose recording goes with an alarm: the alarm's own camera.
        for alarm in self.content["alarms"]:
            if alarm["id"] == body.get("logId"):
                device = self.devices[alarm["device"]]
                return self.ok([{"unionDevId": device["id"], "unionDevName": device["name"]}])
        return self.ok([])

    # -- message subscriptions (the hosted service's)

    def project_ids(self, pid, children):
        """The project and, when asked, the enterprise projects below it."""
        out = [pid]
        if children:
            for other, (_enterprise, project) in self.projects.items():
                parent = project["parent"]
                while parent is not None and parent != pid:
                    parent = self.projects[parent][1]["parent"]
                if parent == pid:
                    out.append(other)
        return out

    def project_devices(self, pid):
        return list(self.devices) if pid == self.content["project"]["id"] else []

    def known_project(self, pid):
        return pid == self.content["project"]["id"] or pid in self.projects

    @staticmethod
    def types(body, key):
        values = body.get(key, [])
        _need(isinstance(values, list) and all(
            isinstance(value, int) and not isinstance(value, bool) and 1 <= value <= 7
            for value in values), "%s is not a list of types 1 to 7" % key)
        return list(values)

    def subscription_of(self, pid):
        return self.subscriptions.setdefault(pid, {"ipc": [], "nvr": [], "devices": {}})

    def device_subscriptions(self, body):
        where = body.get("filterAnd") if isinstance(body.get("filterAnd"), dict) else {}
        pid = where.get("projectId")
        if not self.known_project(pid):
            return self.error(NOT_FOUND, "unknown project")
        entries = []
        for project in self.project_ids(pid, where.get("containChildProject") == 1):
            held = self.subscription_of(project)["devices"]
            for did in self.project_devices(project):
                entries.append({"devId": did, "devName": self.devices[did]["name"],
                                "bindingProjectId": project,
                                "subscribeTypes": held.get(did, [])})
        start = int(body.get("start", "0") or 0)
        limit = int(body.get("limit", 100) or 100)
        return self.ok({"list": entries[start:start + limit]})

    def project_subscription(self, body):
        pid = body.get("projectId")
        if not self.known_project(pid):
            return self.error(NOT_FOUND, "unknown project")
        held = self.subscription_of(pid)
        return self.ok({"ipcSubscribeTypes": held["ipc"], "nvrSubscribeTypes": held["nvr"]})

    def subscription(self, body):
        pid = body.get("projectId")
        if not self.known_project(pid) or body.get("devId") not in self.project_devices(pid):
            return self.error(NOT_FOUND, "unknown project or device")
        return self.ok({"bindingProjectId": pid,
                        "subscribeTypes": self.subscription_of(pid)["devices"].get(
                            body["devId"], [])})

    def subscribe(self, body):
        pid = body.get("projectId")
        types = self.types(body, "subscribeTypes")
        if not self.known_project(pid) or body.get("devId") not in self.project_devices(pid):
            return self.error(NOT_FOUND, "unknown project or device")
        self.subscription_of(pid)["devices"][body["devId"]] = types
        return self.ok({})

    def batch_subscribe(self, body):
        pid = body.get("projectId")
        ipc, nvr = self.types(body, "ipcSubscribeTypes"), self.types(body, "nvrSubscribeTypes")
        if not self.known_project(pid):
            return self.error(NOT_FOUND, "unknown project")
        # Every camera of the projects takes the camera types (the site has no recorders).
        for project in self.project_ids(pid, body.get("containChildProject") == 1):
            held = self.subscription_of(project)
            held["ipc"], held["nvr"] = list(ipc), list(nvr)
            for did in self.project_devices(project):
                held["devices"][did] = list(ipc)
        return self.ok({})

    def delete_subscription(self, body):
        pid = body.get("projectId")
        if not self.known_project(pid):
            return self.error(NOT_FOUND, "unknown project")
        self.subscription_of(pid)["devices"].pop(body.get("devId"), None)
        return self.ok({})

    def batch_delete_subscription(self, body):
        pid = body.get("projectId")
        if not self.known_project(pid):
            return self.error(NOT_FOUND, "unknown project")
        for project in self.project_ids(pid, body.get("containChildProject") == 1):
            self.subscriptions.pop(project, None)
        return self.ok({})

    # -- projects and regions

    def enterprise_project_record(self, pid):
        """A project of an enterprise as the project replies give it. The projects directly
        under the root project are level 1 with an empty parent, as the one project of the
        self-hosted site; the root project itself is level 0."""
        enterprise, project = self.projects[pid]
        parent, level = project["parent"], 0
        while parent is not None:
            level += 1
            parent = self.projects[parent][1]["parent"]
        parent = project["parent"]
        siblings = [other["id"] for other in enterprise["projects"] if other["parent"] == parent]
        children = any(other["parent"] == pid for other in enterprise["projects"])
        return {"projectId": pid, "projectName": project["name"],
                "order": siblings.index(pid) + 1 if pid in siblings else 1,
                "projectLvl": level,
                "parentId": parent if level > 1 else "",
                "hasChildren": 1 if children else 0, "createTime": 1700000000000,
                "isEditable": 1, "updateTime": "1700000000000"}

    def children_of(self, pid):
        enterprise = self.projects[pid][0]
        return self.ok([self.enterprise_project_record(project["id"])
                        for project in enterprise["projects"] if project["parent"] == pid])

    def root_projects(self, body):
        # The hosted service names the enterprise's root project; the self-hosted server asks
        # without one and has the one project.
        pid = body.get("projectId")
        if pid is None or pid == self.content["project"]["id"]:
            return self.ok([self.project_record()])
        if pid not in self.projects or self.projects[pid][1]["parent"] is not None:
            return self.error(NOT_FOUND, "unknown root project")
        return self.children_of(pid)

    def project_children(self, body):
        pid = body.get("projectId")
        if pid in self.projects:
            return self.children_of(pid)
        return self.ok([])

    def current_project(self, body):
        pid = body.get("projectId")
        if pid == self.content["project"]["id"]:
            return self.ok(self.project_record())
        if pid in self.projects:
            return self.ok(self.enterprise_project_record(pid))
        return self.error(NOT_FOUND, "unknown project")

    # -- the hosted service's own methods

    def enterprise_list(self, _body):
        return self.ok([{"enterpriseId": enterprise["id"], "enterpriseCode": enterprise["code"],
                         "enterpriseName": enterprise["name"],
                         "rootProjectId": enterprise["rootProject"]["id"],
                         "rootProjectName": enterprise["rootProject"]["name"],
                         "pictureUrl": enterprise["picture"], "owner": enterprise["owner"]}
                        for enterprise in self.enterprises])

    def stun_url(self, _body):
        # An address on loopback: nothing the client does with it leaves the machine.
        return self.ok({"ip": "127.0.0.1:3478"})

    def biz_token(self, _body):
        return self.ok(uuid.uuid4().hex)

    def root_regions(self, body):
        permission = "permissionType" in body
        if body.get("projectId", self.content["project"]["id"]) != self.content["project"]["id"]:
            return self.ok([])
        return self.ok([self.region_record(region, permission)
                        for region in self.regions.values() if region["parent"] == 0])

    def region_children(self, body):
        permission = "permissionType" in body
        parent = body.get("regionId")
        return self.ok([self.region_record(region, permission)
                        for region in self.regions.values() if region["parent"] == parent])

    def region_statistics(self, body):
        try:
            rid = int(body.get("regionId", 0))
        except (TypeError, ValueError):
            rid = 0
        wanted = {rid}
        if body.get("containChildRegion") == 1:
            grew = True
            while grew:
                grew = False
                for region in self.regions.values():
                    if region["parent"] in wanted and region["id"] not in wanted:
                        wanted.add(region["id"])
                        grew = True
        count = sum(1 for device in self.devices.values() if device["region"] in wanted)
        return self.ok({"totalMonitorNum": count, "onlineMonitorNum": count})

    def resource_info(self, body):
        """The device counts of a project (of the whole site without one): every device is a
        camera, online and working."""
        pid = body.get("projectId")
        if pid is not None and not self.known_project(pid):
            return self.error(NOT_FOUND, "unknown project")
        count = len(self.project_devices(pid) if pid is not None else self.devices)
        return self.ok({"devNum": count, "offlineNum": 0, "abnormalNum": 0})

    # -- devices

    def devices_in_region(self, body):
        rid = body.get("regionId")
        return self.ok([{"devInfoId": device["id"], "devName": device["name"],
                         "parentId": str(device["region"])}
                        for device in self.devices.values() if device["region"] == rid])

    def devices_with_permission(self, body):
        rid = body.get("regionId")
        permissions = [code for code in body.get("permissionList", []) if isinstance(code, int)]
        out = []
        for index, device in enumerate(self.devices.values()):
            if device["region"] != rid:
                continue
            # Versions below "2.0" everywhere and local preview and playback only: the client
            # plays every stream through its RTSP player from the URLs of the sessions.
            out.append({
                "devId": device["id"], "devName": device["name"], "deviceStatus": 1,
                "channel": index + 1, "parentId": str(device["region"]),
                "permissionList": permissions, "cloudStorageVersion": "",
                "previewCapabilityVo": {
                    "mediaEncrypt": 0, "authEncrypt": 0, "msgPush": 1,
                    "streamingSupportVersions": ["1.0"], "relaySupportVersions": ["1.0"],
                    "p2pSupportVersions": ["1.0"], "download": ["local"],
                    "playback": ["local"], "preview": ["local"], "exstreams": []}})
        return self.ok(out)

    def device_details(self, body):
        device = self.devices.get(body.get("devId"))
        if device is None:
            return self.error(NOT_FOUND, "unknown device")
        # Every device of the file is a camera of its own (not behind a recorder: parent "0"),
        # online, reached at the loopback address. The reply needs a non-empty password, which
        # the client keeps with the camera's record; the site's cameras never ask for it, so
        # every camera gets the same fixture text.
        return self.ok(dict(self.device_record(device), deviceStatus=1,
                            password=DEVICE_PASSWORD))

    def device_record(self, device):
        """What the server knows of a device of the file: a camera of its own, at the loopback
        address, with its MAC address when the file gives one."""
        return {
            "devId": device["id"], "deviceCatagory": "ipc", "deviceName": device["name"],
            "deviceType": "IPC", "deviceModel": "SIM-" + device["codec"].upper(),
            "firmVersion": "1.0.0", "hardVersion": "1.0",
            "projectId": self.content["project"]["id"],
            "regionId": str(device["region"]), "parentId": "0",
            "ethernet": str(device.get("mac", "")), "ip": "127.0.0.1"}

    def modify_device(self, body):
        """A device's new name, kept for the run (the tree loads then give it)."""
        device = self.devices.get(body.get("devId"))
        name = body.get("deviceName")
        if device is None:
            return self.error(NOT_FOUND, "unknown device")
        if not isinstance(name, str) or not 1 <= len(name) <= 32 or not name.strip():
            return self.error(NOT_FOUND, "bad device name")
        device["name"] = name
        return self.ok({})

    def device_list(self, body):
        """The devices of the project in `filterAnd`, in file order, paged by start and limit;
        `ethernet` keeps the device of that MAC address. The site's devices have no device
        code, so a `deviceCode` filter keeps none."""
        filters = body.get("filterAnd", {})
        _need(isinstance(filters, dict), "filterAnd is not an object")
        pid = filters.get("projectId")
        if pid is not None and not self.known_project(pid):
            return self.error(NOT_FOUND, "unknown project")
        ids = self.project_devices(pid) if pid is not None else list(self.devices)
        mac = filters.get("ethernet")
        entries = []
        for did in ids:
            device = self.devices[did]
            if mac is not None and str(device.get("mac", "")).upper() != str(mac).upper():
                continue
            if filters.get("deviceCode") is not None:
                continue
            entries.append({"devId": device["id"], "deviceName": device["name"],
                            "deviceStatus": "online", "deviceType": "IPC",
                            "ipAddress": "127.0.0.1",
                            "deviceModel": "SIM-" + device["codec"].upper(),
                            "macAddress": str(device.get("mac", ""))})
        start = int(body.get("start", 0) or 0)
        limit = int(body.get("limit", 100) or 100)
        _need(start >= 0 and limit >= 1, "bad page")
        return self.ok({"total": len(entries), "list": entries[start:start + limit]})

    def device_by_mac(self, body):
        mac = str(body.get("deviceMac", "")).upper()
        for device in self.devices.values():
            if mac and str(device.get("mac", "")).upper() == mac:
                return self.ok(self.device_record(device))
        return self.error(NOT_FOUND, "no device of that MAC address")

    def ptz_reset(self, body):
        """The platform's calibration of a camera with a PTZ head: the head goes back to where
        it started. Another camera or an unknown id is refused."""
        camera = self.cameras.cameras.get(body.get("id"))
        if camera is None or not camera.ptz:
            return self.error(NOT_FOUND, "no PTZ camera")
        camera.motor({"moveto": {"x_coord": 0, "y_coord": 0}})
        return self.ok({})

    # -- live video

    def add_preview(self, body):
        device = self.devices.get(body.get("id"))
        if device is None:
            return self.error(NOT_FOUND, "unknown device")
        session = "pv-" + uuid.uuid4().hex[:16]
        self.sessions[session] = device["mount"]
        return self.ok({"sessionId": session})

    def preview_url(self, body):
        device = self.devices.get(body.get("id"))
        if device is None or body.get("sessionId") not in self.sessions:
            return self.error(NOT_FOUND, "unknown device or session")
        return self.ok({"url": self.url(device["mount"])})

    def del_preview(self, body):
        self.sessions.pop(body.get("sessionId"), None)
        return self.ok({})

    def multitrans_url(self, body):
        # The site's media server relays each camera's own stream: the multitrans URL of a
        # device (the site gives no multitrans ids of its own) is its live mount, for the
        # preview and the playback module alike.
        device = self.devices.get(str(body.get("devId")))
        if device is None:
            return self.error(NOT_FOUND, "unknown device")
        return self.ok({"rtspUrl": self.url(device["mount"]), "serverType": "mediaServer"})

    def bidirection_stream(self, body):
        # Talk runs over a media service's endless HTTP POST ("/mediaservice", multipart parts
        # of commands and audio), which the site does not run: its RTSP server carries the
        # cameras' pictures only. The server refuses as it does for any operation it does not
        # offer, and the client ends the talk with that code.
        if body.get("devId") not in self.devices:
            return self.error(NOT_FOUND, "unknown device")
        return self.not_supported(body)

    # -- playback

    def storages(self, body):
        out = []
        for dev in body.get("devIds", []):
            device = self.devices.get(str(dev))
            if device is None:
                continue
            # The camera keeps its own recordings: its storage is itself, served over RTSP.
            out.append({"devId": int(device["id"]), "storages": [{
                "storageType": 1, "storageDevId": int(device["id"]),
                "storageDevName": device["name"], "protocol": "rtsp"}]})
        return self.ok(out)

    def ids(self, body):
        group = body.get("id", [])
        return group if isinstance(group, list) else [group]

    def recording_at(self, device_id, start):
        """The mount of the device's recording that holds `start` (or the first after it)."""
        best = None
        for rec in self.recordings:
            if rec["device"] != device_id:
                continue
            begin = self.calendar.epoch(rec["day"], rec["start"])
            end = self.calendar.epoch(rec["day"], rec["end"])
            if begin <= start < end:
                return rec["mount"]
            if begin >= start and (best is None or begin < best[0]):
                best = (begin, rec["mount"])
        return best[1] if best else None

    def clamped(self, mount, start):
        """`start` inside the recording of `mount` (its first second when it lies before)."""
        for rec in self.recordings:
            if rec["mount"] == mount:
                begin = self.calendar.epoch(rec["day"], rec["start"])
                end = self.calendar.epoch(rec["day"], rec["end"])
                return max(begin, min(int(start), end - 1))
        return int(start)

    def add_playback(self, body):
        start = body.get("startTime", 0)
        out = []
        for entry in self.ids(body):
            video = entry.get("videoDevId", "")
            mount = self.recording_at(video, start) if video in self.devices else None
            if mount is None:
                out.append({"videoDevId": video, "errorCode": -71114})
                continue
            session = "pb-" + uuid.uuid4().hex[:16]
            self.sessions[session] = mount
            self.clocks[session] = [self.clamped(mount, start), 0]
            out.append({"videoDevId": video, "errorCode": 0, "sessionId": session})
        return self.ok(out)

    def playback_url(self, body):
        out = []
        for entry in self.ids(body):
            mount = self.sessions.get(entry.get("sessionId"))
            if mount is None:
                out.append({"videoDevId": entry.get("videoDevId", ""), "errorCode": -71114})
            else:
                waiting = self.unbound.setdefault(mount, [])
                if entry.get("sessionId") not in waiting:
                    waiting.append(entry.get("sessionId"))
                out.append({"videoDevId": entry.get("videoDevId", ""), "errorCode": 0,
                            "url": self.url(mount)})
        return self.ok(out)

    def bind(self, mount):
        """The session a new RTSP client of `mount` plays (None when no URL of it is pending)."""
        with self.lock:
            waiting = self.unbound.get(mount)
            return waiting.pop(0) if waiting else None

    def clock_of(self, session):
        """(the time the session plays from, its seek count), or None once it is gone."""
        with self.lock:
            clock = self.clocks.get(session)
            return tuple(clock) if clock else None

    def playback_step(self, body):
        return self.ok([{"videoDevId": entry.get("videoDevId", ""),
                         "errorCode": 0 if entry.get("sessionId") in self.sessions else -71114}
                        for entry in self.ids(body)])

    def playback_cfg(self, body):
        out = []
        for entry in self.ids(body):
            session = entry.get("sessionId")
            video = entry.get("videoDevId", "")
            mount = self.recording_at(video, body["startTime"]) if "startTime" in body else None
            if session not in self.sessions:
                out.append({"videoDevId": video, "errorCode": -71114})
                continue
            if mount is not None:
                self.sessions[session] = mount
                seeks = self.clocks.get(session, [0, 0])[1]
                self.clocks[session] = [self.clamped(mount, body["startTime"]), seeks + 1]
            out.append({"videoDevId": video, "errorCode": 0})
        return self.ok(out)

    def delete_playback(self, body):
        reply = self.playback_step(body)
        for entry in self.ids(body):
            self.sessions.pop(entry.get("sessionId"), None)
            self.clocks.pop(entry.get("sessionId"), None)
        return reply

    # -- cloud storage (the site sells it to none of its devices: nothing is ever stored)

    def cloud_device(self, body):
        return body.get("devId") in self.devices

    def event_calendar(self, body):
        if not self.cloud_device(body):
            return self.error(NOT_FOUND, "unknown device")
        return self.ok({"dateList": []})

    def event_count(self, body):
        if not self.cloud_device(body):
            return self.error(NOT_FOUND, "unknown device")
        return self.ok({"count": 0})

    def event_list(self, body):
        if not self.cloud_device(body):
            return self.error(NOT_FOUND, "unknown device")
        # "-1": no page follows.
        return self.ok({"nextTimestamp": "-1", "eventList": []})

    def event_indexes(self, body):
        if not self.cloud_device(body):
            return self.error(NOT_FOUND, "unknown device")
        return self.ok({"nextIndex": -1, "timestamps": [], "offsets": [], "sizes": [],
                        "urls": [], "frameTypes": [], "auths": []})

    def decrypt_key(self, _body):
        # No media was ever stored, so no key exists.
        return self.error(NOT_FOUND, "unknown key")

    # -- recording search

    def days_of(self, device_id, year):
        days = set()
        for rec in self.recordings:
            date = self.calendar.date(rec["day"])
            if rec["device"] == device_id and date.year == year:
                days.add("%02d%02d" % (date.month, date.day))
        return sorted(days)

    def search_year(self, body):
        try:
            year = int(body.get("year", ""))
        except ValueError:
            return self.error(NOT_FOUND, "bad year")
        return self.ok([{"videoDevId": entry.get("videoDevId", ""),
                         "dates": self.days_of(entry.get("videoDevId", ""), year)}
                        for entry in self.ids(body)])

    def day_recordings(self, device_id, search_day):
        out = []
        for rec in self.recordings:
            if rec["device"] != device_id:
                continue
            if self.calendar.date(rec["day"]).strftime("%Y%m%d") != search_day:
                continue
            out.append(rec)
        out.sort(key=lambda rec: rec["start"])
        return out

    @staticmethod
    def page(items, body):
        start = max(0, int(body.get("startIdx", 0) or 0))
        end = int(body.get("endIdx", start + 99) or 0)
        return items[start:end + 1] if end >= start else []

    def search_video(self, body):
        device = self.devices.get(body.get("videoDevId"))
        if device is None:
            return self.ok({"userId": self.asking["userId"], "videos": []})
        videos = []
        for rec in self.page(self.day_recordings(device["id"], body.get("searchDay", "")), body):
            begin = self.calendar.epoch(rec["day"], rec["start"])
            end = self.calendar.epoch(rec["day"], rec["end"])
            videos.append({"startTime": begin, "endTime": end, "size": size_of(begin, end),
                           "videoType": [1], "sourceType": 0, "sourceName": device["name"],
                           "sourceId": device["id"]})
        return self.ok({"userId": self.asking["userId"], "videos": videos})

    def search_video_v3(self, body):
        out = []
        total = 0
        for entry in self.ids(body):
            video = entry.get("videoDevId", "")
            recs = self.page(self.day_recordings(video, body.get("searchDay", "")), body)
            total = max(total, len(recs))
            begins = [self.calendar.epoch(rec["day"], rec["start"]) for rec in recs]
            ends = [self.calendar.epoch(rec["day"], rec["end"]) for rec in recs]
            out.append({"videoDevId": video, "storageDevId": entry.get("storageDevId", video),
                        "errorCode": 0 if video in self.devices else -71114,
                        "startTime": [str(value) for value in begins],
                        "endTime": [str(value) for value in ends],
                        "size": [size_of(b, e) for b, e in zip(begins, ends)],
                        "videoType": ["1" for _ in recs]})
        return self.ok({"total": total, "videos": out})

    # -- alarm logs

    def alarm_list(self):
        items = []
        for alarm in self.content["alarms"]:
            device = self.devices[alarm["device"]]
            region = self.region_of(device)
            items.append((alarm, device, region,
                          self.calendar.epoch(alarm["day"], alarm["time"]) * 1000))
        return items

    def alarms_for_utility(self, body):
        items = self.alarm_list()
        descending = isinstance(body.get("sort"), dict) and body["sort"].get("logId") == "desc"
        items.sort(key=lambda item: item[0]["id"], reverse=descending)
        start = int(body.get("start", 0) or 0)
        limit = int(body.get("limit", 100) or 100)
        out = []
        for alarm, device, region, when in items[start:start + limit]:
            out.append({"logId": alarm["id"], "regionId": region["id"], "logTime": when,
                        "promptAudio": 0, "screenWarningMark": 0,
                        "readMark": 1 if self.read[alarm["id"]] else 0, "videoMark": 1,
                        "isAllowJump": 1, "projectId": self.content["project"]["id"],
                        "projectName": self.content["project"]["name"],
                        "regionName": region["name"], "sourceId": device["id"],
                        "alarmObj": device["name"], "alarmName": alarm["name"],
                        "alarmSourceType": "device", "systemType": "video",
                        "triggerSourceType": str(alarm["type"])})
        return self.ok({"list": out})

    def alarms(self, body):
        items = self.alarm_list()
        fields = body.get("filterAnd") if isinstance(body.get("filterAnd"), dict) else {}
        if "readMark" in fields:
            items = [item for item in items
                     if (1 if self.read[item[0]["id"]] else 0) == fields["readMark"]]
        if "sourceId" in fields and fields["sourceId"]:
            items = [item for item in items if item[1]["id"] == fields["sourceId"]]
        if "logTimeGe" in fields:
            items = [item for item in items if item[3] >= fields["logTimeGe"]]
        if "logTimeLe" in fields:
            items = [item for item in items if item[3] <= fields["logTimeLe"]]
        sort = body.get("sort") if isinstance(body.get("sort"), dict) else {}
        items.sort(key=lambda item: item[3], reverse=sort.get("logTime", "desc") == "desc")
        start = int(body.get("start", 0) or 0)
        limit = int(body.get("limit", 100) or 100)
        out = []
        for alarm, device, _region, when in items[start:start + limit]:
            out.append({"iconId": alarm["type"], "logId": alarm["id"], "logTime": when,
                        "screenWarningMark": 0,
                        "readMark": 1 if self.read[alarm["id"]] else 0, "videoMark": 1,
                        "projectId": self.content["project"]["id"], "sourceId": device["id"],
                        "alarmObj": device["name"], "alarmName": alarm["name"],
                        "alarmSourceType": "device", "systemType": "video",
                        "triggerSourceType": str(alarm["type"]),
                        "alarmContent": alarm["name"]})
        return self.ok({"total": len(items), "list": out})

    def mark_read(self, body):
        mark = body.get("readMark", 1) != 0
        for log_id in body.get("idList", []):
            if log_id in self.read:
                self.read[log_id] = mark
        return self.ok({})

    def mark_all_read(self, _body):
        for log_id in self.read:
            self.read[log_id] = True
        return self.ok({})

    def mark_sources_read(self, body):
        sources = {entry.get("sourceId") for entry in body.get("sourceIdList", [])
                   if isinstance(entry, dict)}
        for alarm in self.content["alarms"]:
            if alarm["device"] in sources:
                self.read[alarm["id"]] = True
        return self.ok({})

    # -- tour groups

    def find_group(self, gid):
        for group in self.groups:
            if group["id"] == gid:
                return group
        return None

    def group_list(self, _body):
        return self.ok({"deviceGroupList": [
            {"deviceGroupId": group["id"], "deviceGroupName": group["name"],
             "screenCount": group["screenCount"], "touringInterval": group["touringInterval"],
             "deviceGroupSize": len(group["devices"])} for group in self.groups]})

    def group_devices(self, body):
        group = self.find_group(body.get("deviceGroupId"))
        if group is None:
            return self.error(NOT_FOUND, "unknown group")
        after = max(0, int(body.get("orderId", 0) or 0))
        limit = int(body.get("limit", 10) or 0)
        out = []
        for order, did in enumerate(group["devices"], start=1):
            if order <= after or len(out) >= limit:
                continue
            device = self.devices[did]
            out.append({"devId": did, "deviceName": device["name"], "orderId": order,
                        "projectName": self.content["project"]["name"],
                        "regionName": self.region_of(device)["name"]})
        # The last position of the group: the client asks on while it has fewer.
        return self.ok({"currentOrderId": len(group["devices"]), "deviceList": out})

    def group_values(self, body):
        ids = [did for did in body.get("devIdList", []) if isinstance(did, str)]
        known = [did for did in ids if did in self.devices]
        fails = [{"devId": did, "devName": did, "errorCode": NOT_FOUND}
                 for did in ids if did not in self.devices]
        return known, fails

    def add_group(self, body):
        known, fails = self.group_values(body)
        gid = self.next_group
        self.next_group += 1
        self.groups.append({"id": gid, "name": body.get("deviceGroupName", ""),
                            "screenCount": body.get("screenCount", 0),
                            "touringInterval": body.get("touringInterval", 0),
                            "devices": known})
        return {"error_code": 0, "result": {"deviceGroupId": gid}, "failList": fails}

    def update_group(self, body):
        group = self.find_group(body.get("deviceGroupId"))
        if group is None:
            return self.error(NOT_FOUND, "unknown group")
        known, fails = self.group_values(body)
        group.update({"name": body.get("deviceGroupName", group["name"]),
                      "screenCount": body.get("screenCount", group["screenCount"]),
                      "touringInterval": body.get("touringInterval", group["touringInterval"]),
                      "devices": known})
        return {"error_code": 0, "result": {"deviceGroupId": group["id"]}, "failList": fails}

    def delete_group(self, body):
        group = self.find_group(body.get("deviceGroupId"))
        if group is None:
            return self.error(NOT_FOUND, "unknown group")
        self.groups.remove(group)
        return self.ok({})


# ---------------------------------------------------------------------------------------------
# Fault rules: the site fails chosen requests on purpose, so that the client's ways of failing
# can be seen. README.md gives the rule form.

FAULT_KINDS = ("error", "delay", "close", "cut")
# Longer than the longest time-out the client gives a request to the management server (30 s,
# the playback searches; most methods have 5 s), so a delayed reply always comes too late.
DEFAULT_DELAY = 35.0
FAULT_CONTROL = "fault-rules"


class FaultRule:
    def __init__(self, method, kind, value, count):
        self.method = method
        self.kind = kind
        # The error code of "error", the seconds of "delay"; None for the others.
        self.value = value
        # How many more requests the rule fails; None: until it is cleared.
        self.count = count

    def text(self):
        value = "" if self.value is None else "=%s" % (
            "%g" % self.value if self.kind == "delay" else self.value)
        count = "" if self.count is None else " %d" % self.count
        return "%s %s%s%s" % (self.method, self.kind, value, count)


def parse_fault_rule(line):
    """One rule, "<method or *> <kind>[=<value>] [<count>]"; raises ValueError naming the
    fault."""
    words = line.split()
    if len(words) not in (2, 3):
        raise ValueError("fault rule \"%s\" is not <method> <kind>[=<value>] [<count>]" % line)
    method, fault = words[0], words[1]
    _need_fault(method == "*" or re.match(r"^[A-Za-z0-9_]+(/[A-Za-z0-9_]+)?$", method),
                "fault rule \"%s\" names no method" % line)
    kind, _, value = fault.partition("=")
    _need_fault(kind in FAULT_KINDS, "fault rule \"%s\": the kind is not one of %s"
                % (line, ", ".join(FAULT_KINDS)))
    if kind == "error":
        _need_fault(re.match(r"^-?[0-9]{1,9}$", value) and int(value) != 0,
                    "fault rule \"%s\": error needs a code other than 0" % line)
        value = int(value)
    elif kind == "delay":
        if value == "":
            value = DEFAULT_DELAY
        else:
            _need_fault(re.match(r"^[0-9]{1,4}(\.[0-9]+)?$", value),
                        "fault rule \"%s\": the delay is not seconds" % line)
            value = float(value)
    else:
        _need_fault(value == "", "fault rule \"%s\": %s takes no value" % (line, kind))
        value = None
    count = None
    if len(words) == 3:
        _need_fault(re.match(r"^[1-9][0-9]{0,5}$", words[2]),
                    "fault rule \"%s\": the count is not a number of at least 1" % line)
        count = int(words[2])
    return FaultRule(method, kind, value, count)


def _need_fault(cond, text):
    if not cond:
        raise ValueError(text)


def parse_fault_rules(text):
    """The rules of a text, one a line; empty lines and lines beginning with '#' are skipped."""
    return [parse_fault_rule(line.strip()) for line in text.splitlines()
            if line.strip() and not line.strip().startswith("#")]


class FaultRules:
    """The rules in force; the first one that names a request's method (or "*") takes it."""

    def __init__(self, rules=()):
        self.lock = threading.Lock()
        self.rules = list(rules)

    def replace(self, rules):
        with self.lock:
            self.rules = list(rules)

    def take(self, method):
        """The rule that fails this request (its wire method, e.g. "v3/searchVideo", which
        a rule also names by its last segment), counted down; None when none does."""
        with self.lock:
            for rule in self.rules:
                if rule.method in ("*", method, method.split("/")[-1]):
                    if rule.count is not None:
                        rule.count -= 1
                        if rule.count == 0:
                            self.rules.remove(rule)
                    return rule
        return None

    def texts(self):
        with self.lock:
            return [rule.text() for rule in self.rules]

    def apply_control(self, state):
        """Reads <state>/fault-rules (a missing file: no rules) and puts its rules in force, then
        writes fault-rules.applied: the rules now in force, or one line "refused: <why>" when the
        file is not the site user's own, is writable by others or holds a bad rule (the rules in
        force stay then). Only the site's user can write the folder's file and send the signal."""
        path = os.path.join(state, FAULT_CONTROL)
        try:
            fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
        except FileNotFoundError:
            fd = None
        except OSError as error:
            return self._applied(state, "refused: %s" % error.strerror)
        try:
            if fd is None:
                rules = []
            else:
                info = os.fstat(fd)
                if (not stat.S_ISREG(info.st_mode) or info.st_uid != os.getuid()
                        or info.st_mode & 0o022):
                    return self._applied(state, "refused: %s is not the site user's own file"
                                         % FAULT_CONTROL)
                with os.fdopen(fd, encoding="utf-8") as handle:
                    fd = None
                    rules = parse_fault_rules(handle.read())
        except (OSError, UnicodeDecodeError, ValueError) as error:
            return self._applied(state, "refused: %s" % error)
        finally:
            if fd is not None:
                os.close(fd)
        self.replace(rules)
        return self._applied(state, "".join(rule.text() + "\n" for rule in rules))

    @staticmethod
    def _applied(state, text):
        done = os.path.join(state, FAULT_CONTROL + ".applied")
        with open(done + ".tmp", "w", encoding="utf-8") as handle:
            handle.write(text if text.endswith("\n") or not text else text + "\n")
        os.replace(done + ".tmp", done)
        # Kept for the signal source, which asks whether to stay.
        return True


def make_handler(site):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0") or "0")
            text = self.rfile.read(length).decode("utf-8", "replace")
            headers, reply, fault = site.answer(self.path, text,
                                                self.headers.get("Cookie", ""))
            self.send(reply, headers, fault)

        def do_GET(self):
            if self.path.split("?", 1)[0] in WEB_PAGE_PATHS:
                data = site.web_page(self.path, self.headers.get("Cookie", "")).encode("utf-8")
                self.send_response(200)
                self.send_header("Content-Type", "text/html;charset=UTF-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                return
            headers, reply, fault = site.answer(self.path, "", self.headers.get("Cookie", ""))
            self.send(reply, headers, fault)

        def send(self, reply, headers, fault=None):
            data = json.dumps(reply, ensure_ascii=False).encode("utf-8")
            kind = fault.kind if fault is not None else ""
            # "cut": a whole HTTP reply whose JSON body stops halfway; "close": the reply's
            # head promises the whole body, half of it goes out and the connection ends.
            sent = data[:len(data) // 2] if kind in ("cut", "close") else data
            try:
                self.send_response(200)
                self.send_header("Content-Type", "application/json;charset=UTF-8")
                self.send_header("Content-Length", str(len(sent if kind == "cut" else data)))
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(sent)
                self.wfile.flush()
            except OSError:
                # A client that gave up on a delayed reply has closed its end.
                self.close_connection = True
                return
            if kind == "close":
                # Closed without TLS's close_notify, as a connection that breaks does.
                self.close_connection = True

    return Handler


# ---------------------------------------------------------------------------------------------
# The cameras


def camera_launch(device, overlay, pattern="ball"):
    video = peerlib.test_video(pattern, device["width"], device["height"], FPS, overlay)
    return "( %s ! %s %s )" % (video, peerlib.encoder(device["codec"], BITRATE, FPS),
                               peerlib.alaw_audio())


class CameraSwitch:
    """Takes live cameras off the air and back, as a camera that drops out of a real site: its
    mount goes (a new client is refused) and the clients that play it are disconnected. Runs on
    the GLib main loop, where the RTSP server lives."""

    def __init__(self, server):
        self.server = server
        self.factories = {}
        self.playing = {}
        self.offline = set()

    def add(self, device, factory):
        self.factories[device["id"]] = ("/" + device["mount"], factory)
        self.playing[device["id"]] = []

        def configure(factory_, media, device_id=device["id"]):
            peerlib.track_ids(factory_, media)
            self.playing[device_id].append(media)
            media.connect("unprepared", self.forget, device_id)

        factory.connect("media-configure", configure)

    def forget(self, media, device_id):
        if media in self.playing[device_id]:
            self.playing[device_id].remove(media)

    def apply(self, offline):
        mounts = self.server.get_mount_points()
        offline = {device_id for device_id in offline if device_id in self.factories}
        dropped = []
        for device_id, (path, factory) in self.factories.items():
            if device_id in offline and device_id not in self.offline:
                mounts.remove_factory(path)
                dropped.extend(self.playing[device_id])
            elif device_id not in offline and device_id in self.offline:
                mounts.add_factory(path, factory)
        self.offline = offline
        for client in self.server.client_filter(None):
            if any(held.get_media() in dropped
                   for session in client.session_filter(None)
                   for held in session.filter(None)):
                client.close()

    def apply_control(self, state):
        """Reads <state>/offline-cameras (one device id a line), applies it, and writes what it
        applied to offline-cameras.applied, so that the one who asked knows it is done."""
        path = os.path.join(state, "offline-cameras")
        try:
            with open(path, encoding="utf-8") as handle:
                text = handle.read()
        except OSError:
            text = ""
        self.apply(line.strip() for line in text.splitlines() if line.strip())
        done = path + ".applied"
        with open(done + ".tmp", "w", encoding="utf-8") as handle:
            handle.write(text)
        os.replace(done + ".tmp", done)
        return True


def tagged_with_time(buffer, micros, Gst):
    """A copy of an RTP packet with the recording time in a header extension (profile 1: one
    64-bit time in microseconds), as the platform's recording servers send it: the client
    places the picture on its day from it and waits for it after a seek. None when the packet
    already has an extension."""
    data = bytearray(buffer.extract_dup(0, buffer.get_size()))
    if len(data) < 12 or data[0] & 0x10:
        return None
    at = 12 + 4 * (data[0] & 0x0F)
    data[0] |= 0x10
    data[at:at] = struct.pack(">HHQ", 0x0001, 2, micros)
    out = Gst.Buffer.new_wrapped(bytes(data))
    out.pts, out.dts, out.duration = buffer.pts, buffer.dts, buffer.duration
    out.offset, out.offset_end = buffer.offset, buffer.offset_end
    out.set_flags(buffer.get_flags())
    return out


def tag_recording_time(media, site, session, begin, GLib, Gst):
    """Tags every packet of a recording's media with the time it shows: the session's start
    plus the time the stream has run since, started again at each seek of the session. The
    picture's clock follows a seek too. Payloaders push fragmented pictures (and rtph265pay
    every packet) as buffer lists, which a buffer probe alone never sees: those are tagged
    packet by packet as well."""
    inside = threading.local()
    clock = media.get_element().get_by_name("clock")

    def micros_of(buffer, state):
        where = site.clock_of(session) if session is not None else None
        start, seeks = where if where is not None else (begin, 0)
        if state.get("seeks") != seeks:
            first = "seeks" not in state
            state.update(seeks=seeks, pts=buffer.pts, start=start)
            if not first and state["video"] and clock is not None:
                # The overlay counts the pipeline's running time; the packets' times carry the
                # encoder's offset, so the overlay's epoch comes from the clock.
                running = 0
                if clock.get_clock() is not None:
                    running = (clock.get_clock().get_time() - clock.get_base_time()) // Gst.SECOND
                clock.set_property("datetime-epoch",
                                   GLib.DateTime.new_from_unix_local(start - running))
        return state["start"] * 1000000 + (buffer.pts - state["pts"]) // 1000

    def tagged(buffer, state):
        """The buffer tagged, the buffer itself when it has no time or already a tag."""
        if buffer.pts == Gst.CLOCK_TIME_NONE:
            return buffer
        out = tagged_with_time(buffer, micros_of(buffer, state), Gst)
        return buffer if out is None else out

    def probe(pad, info, state):
        if getattr(inside, "pushing", False):
            return Gst.PadProbeReturn.OK
        if info.type & Gst.PadProbeType.BUFFER_LIST:
            packets = info.get_buffer_list()
            buffers = [packets.get(i) for i in range(packets.length())]
        else:
            buffers = [info.get_buffer()]
        if all(b.pts == Gst.CLOCK_TIME_NONE for b in buffers):
            return Gst.PadProbeReturn.OK
        inside.pushing = True
        try:
            for buffer in buffers:
                if pad.push(tagged(buffer, state)) != Gst.FlowReturn.OK:
                    break
        finally:
            inside.pushing = False
        return Gst.PadProbeReturn.DROP

    element = media.get_element()
    for name, video in (("pay0", True), ("pay1", False)):
        payloader = element.get_by_name(name)
        if payloader is not None:
            payloader.get_static_pad("src").add_probe(
                Gst.PadProbeType.BUFFER | Gst.PadProbeType.BUFFER_LIST, probe, {"video": video})


def start_cameras(content, calendar, port, GLib, GstRtspServer, site=None, Gst=None):
    server = peerlib.rtsp_server(GstRtspServer, port)
    mounts = server.get_mount_points()
    switch = CameraSwitch(server)
    devices = {device["id"]: device for device in content["devices"]}
    for device in content["devices"]:
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(camera_launch(device, "clockoverlay name=clock time-format=\"%s\" %s"
                                         % (OVERLAY_FORMAT, OVERLAY_LOOK), LIVE_PATTERN))
        factory.set_shared(False)
        switch.add(device, factory)
        mounts.add_factory("/" + device["mount"], factory)
    for rec in content["recordings"]:
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(camera_launch(
            devices[rec["device"]],
            "timeoverlay name=clock time-mode=running-time show-times-as-dates=true "
            "datetime-format=\"%s\" %s" % (OVERLAY_FORMAT, OVERLAY_LOOK)))
        factory.set_shared(False)
        moment = calendar.moment(rec["day"], rec["start"])

        def configure(factory_, media, moment=moment, mount=rec["mount"]):
            peerlib.track_ids(factory_, media)
            # The client plays the session whose URL it was given: from the time the session
            # asked for, else from the recording's start.
            session = site.bind(mount) if site is not None else None
            where = site.clock_of(session) if session is not None else None
            begin = int(time.mktime(moment.timetuple()))
            start = where[0] if where is not None else begin
            # Running time counted from that start: the picture reads the recording's own
            # time of day from the first frame a client gets.
            clock = media.get_element().get_by_name("clock")
            clock.set_property("datetime-epoch", GLib.DateTime.new_from_unix_local(start))
            if site is not None and Gst is not None:
                tag_recording_time(media, site, session, begin, GLib, Gst)

        factory.connect("media-configure", configure)
        mounts.add_factory("/" + rec["mount"], factory)
    if server.attach(None) == 0:
        raise RuntimeError("the RTSP server cannot listen on port %d" % port)
    return server, switch


# ---------------------------------------------------------------------------------------------


def fail(text, code):
    sys.stderr.write("site: %s\n" % text)
    sys.stderr.flush()
    os._exit(code)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A parent that has ended but is not yet reaped is gone too.
    try:
        with open("/proc/%d/stat" % pid, encoding="ascii") as handle:
            return handle.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser(description="The simulated site on loopback.")
    parser.add_argument("--state", required=True)
    parser.add_argument("--content", default=os.path.join(HERE, "site.json"))
    parser.add_argument("--https-port", type=int, default=0)
    parser.add_argument("--rtsp-port", type=int, default=0)
    parser.add_argument("--parent-pid", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=0)
    parser.add_argument("--fault", action="append", default=[], metavar="RULE")
    args = parser.parse_args()
    try:
        faults = [parse_fault_rule(rule) for rule in args.fault]
    except ValueError as error:
        fail(str(error), 2)

    try:
        content = load_content(args.content)
    except ContentError as error:
        fail(str(error), 2)
    try:
        os.makedirs(args.state, exist_ok=True)
        cert, key = ensure_certificate(args.state)
    except (OSError, RuntimeError, subprocess.SubprocessError) as error:
        fail(str(error), 1)

    calendar = Calendar()
    site = Site(content, calendar, args.state)
    site.faults.replace(faults)
    GLib, Gst, _GstRtsp, GstRtspServer = peerlib.gst()
    try:
        cameras, switch = start_cameras(content, calendar, args.rtsp_port, GLib, GstRtspServer,
                                        site, Gst)
        https = peerlib.https_server(make_handler(site), cert, key, args.https_port)
    except (OSError, RuntimeError, GLib.Error) as error:
        fail(str(error), 1)
    site.rtsp_port = cameras.get_bound_port()
    threading.Thread(target=https.serve_forever, daemon=True).start()

    loop = GLib.MainLoop()
    started = time.monotonic()

    def watch():
        if args.parent_pid > 0 and not alive(args.parent_pid):
            loop.quit()
        if args.lifetime > 0 and time.monotonic() - started >= args.lifetime:
            loop.quit()
        return True

    GLib.timeout_add_seconds(1, watch)
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, number, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, switch.apply_control, args.state)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, site.faults.apply_control,
                         args.state)
    sys.stdout.write("SITE %d %d\n" % (https.server_address[1], site.rtsp_port))
    sys.stdout.flush()
    loop.run()
    # The camera pipelines and the HTTPS threads live in this process: ending it ends them.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
