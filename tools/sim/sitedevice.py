"""The site's cameras as devices: they answer the device requests that the management server
passes on to them ("passthrough" on /vurn/devConfig/v1, the request as "param").

A request is {"method": "get"|"set"|"add"|"delete"|"do", "<module>": {...}, ...}; the reply is
the device's own {"error_code": <int>, "<module>": {...}}, with every value a text as the device
protocol writes them. Each camera keeps its configuration (module, section, key) and its presets
in memory while the site runs: a set is read back by the next get, a preset added is listed
until it is deleted. What a camera has comes from its record in the content file ("ptz",
"talk", "image"); README.md beside this file lists the requests answered.
"""
import copy

# The device's own error codes (its message table): an unknown module, method or section, an
# entry that is not there, a parameter out of range, a full table.
UNSUPPORTED_METHOD = -40105
UNSUPPORTED_COMMAND = -40106
NO_ENTRY = -40205
TABLE_FULL = -40207
BAD_PARAMETER = -40209

# The picture keys a camera record of the content file may give, 0-100 each; the rest of a
# scene's keys keep the defaults below.
IMAGE_KEYS = ("luma", "contrast", "saturation", "sharpness", "chroma")
IMAGE_DEFAULTS = {"luma": 50, "contrast": 50, "saturation": 50, "sharpness": 50, "chroma": 50}
DEVICE_KEYS = ("ptz", "talk", "image")
# The key of a reply that carries the note of a device request the camera does not serve; the
# site takes it out before the reply goes.
NOTE = "_unserved"
PRESET_MAX = 8
PRESET_NAME_MAX = 32
# The playback speeds every camera offers (its "scale_capability" list).
SCALES = ("1/16", "1/8", "1/4", "1/2", "1/1", "2/1", "4/1", "8/1", "16/1")


def check_device(device, did, need, whole):
    """The camera keys of one device record of the content file (all optional)."""
    for key in ("ptz", "talk"):
        if key in device:
            need(isinstance(device[key], bool), "device %s %s is not true or false" % (did, key))
    if "image" in device:
        image = device["image"]
        need(isinstance(image, dict), "device %s image is not an object" % did)
        for key, value in image.items():
            need(key in IMAGE_KEYS, "device %s image has an unknown key \"%s\"" % (did, key))
            whole(value, "device %s image %s" % (did, key), 0, 100)


def text(value):
    return str(value)


class Camera:
    """One camera's configuration and presets."""

    def __init__(self, device):
        self.device = device
        self.ptz = bool(device.get("ptz", False))
        self.talk = bool(device.get("talk", False))
        picture = dict(IMAGE_DEFAULTS, **device.get("image", {}))
        scene = {key: text(value) for key, value in picture.items()}
        # The rest of a scene as a camera keeps it: the platform writes the whole scene back
        # with a changed picture value, so every key it sends must be one the scene has.
        scene.update({"wb_type": "auto", "wb_R_gain": "50", "wb_G_gain": "50",
                      "wb_B_gain": "50", "exp_type": "auto", "exp_gain": "0", "exp_level": "0",
                      "shutter": "1/25", "backlight": "off", "wide_dynamic": "off",
                      "wd_gain": "50", "area_compensation": "default", "smartir": "off",
                      "smartir_level": "50", "inf_type": "auto", "inf_start_time": "64800",
                      "inf_end_time": "21600", "inf_sensitivity": "4", "inf_delay": "5",
                      "wtl_type": "auto", "wtl_start_time": "64800", "wtl_end_time": "21600",
                      "wtl_sensitivity": "4", "wtl_delay": "5", "smartwtl": "auto_wtl",
                      "smartwtl_level": "50"})
        spec = {
            "app_version": "2.0", "max_channels": "1", "stream_max_sessions": "8",
            "motor": "1" if self.ptz else "0", "ptz": "1" if self.ptz else "0",
            "image_capability": "1", "image_list": ["common"], "playback_scale": "1",
            "local_storage": "1", "audio": ["speaker", "microphone"] if self.talk else [],
            "streaming_support_versions": ["1.0"], "change_password": "1",
        }
        self.config = {
            "function": {"module_spec": spec},
            "device_info": {"basic_info": {
                "device_type": "SMARTLIFE.IPC", "device_model": "SIM-C%d" % (
                    2 if self.ptz else 1),
                "device_alias": device["name"], "device_name": device["name"],
                "sw_version": "1.0.0 Build 240101", "hw_version": "1.0",
                "dev_id": device["id"], "mac": "02-00-00-00-%02X-%02X" % (
                    int(device["id"]) // 256 % 256, int(device["id"]) % 256)}},
            # The day/night switch: one scene for day and night ("common"), the schedule of
            # a timed switch from 6:00 to 18:00 in seconds of the day.
            "image": {"common": scene, "switch": {
                "switch_mode": "common", "flip_type": "off", "rotate_type": "off",
                "schedule_start_time": "21600", "schedule_end_time": "64800", "ldc": "off",
                "night_vision_mode": "inf_night_vision", "schedule_type": "1"}},
            "image_capability": {"image_scene_mode": {"scene_para_independent": "0"}},
            "playback": {"scale_capability": [{"value": value, "change_pts": "0"}
                                              for value in SCALES]},
            "harddisk_manage": {"hd_info": [{"disk_name": "1", "type": "local",
                                             "status": "normal", "total_space": "32G",
                                             "free_space": "20G", "record_duration": "10",
                                             "rw_attr": "rw"}]},
            "record_plan": {"chn1_channel": {"enabled": "on",
                                            "monday": "[\"0000-2400:2\"]"}},
        }
        if self.ptz:
            self.config["motor"] = {"capability": {
                "x_coord_min": "-150", "x_coord_max": "150", "y_coord_min": "-58",
                "y_coord_max": "58", "x_max_speed": "64", "y_max_speed": "32",
                "simultaneous": "enabled", "preset": "enabled", "calibrate": "enabled"},
                "status": {"x_coord": "0", "y_coord": "0"}}
            self.config["ptz"] = {"capability": {
                "position_pan_range": ["-1.0", "1.0"], "position_tilt_range": ["-1.0", "1.0"],
                "position_zoom_range": ["0.0", "1.0"], "speed_pan_max": "1.0",
                "speed_tilt_max": "1.0", "speed_zoom_max": "1.0", "home_position_mode": "none",
                "absolute_move_supported": "1", "relative_move_supported": "1",
                "continuous_move_supported": "1", "preset_supported": "1",
                "preset_number_max": text(PRESET_MAX), "calibrate_supported": "1",
                "tour_supported": "0"}}
            self.config["preset"] = {"preset_config": {"image_freeze_enabled": "0",
                                                       "speed": "5"}}
        if self.talk:
            self.config["audio_capability"] = {
                "device_microphone": {"channels": "1", "encode_type": ["G711"], "mute": "1",
                                      "sampling_rate": ["8"], "volume": "1",
                                      "noise_cancelling": "1"},
                "device_speaker": {"channels": "1", "decode_type": ["G711"], "mute": "1",
                                   "sampling_rate": ["8"], "volume": "1",
                                   "output_device_type": "0"}}
            self.config["audio_config"] = {"microphone": {"volume": "80", "mute": "off"},
                                           "speaker": {"volume": "80", "mute": "off"}}
        # Presets by id: {"name", "pan", "tilt"}; the motor's position is where a new one goes.
        self.presets = {}
        self.position = [0, 0]

    # -- the request

    def answer(self, request):
        """(reply, note): the device's reply to one request, and a note naming what the camera
        does not serve (None when it served it)."""
        if not isinstance(request, dict):
            return {"error_code": BAD_PARAMETER}, "a device request that is not an object"
        method = request.get("method")
        modules = [name for name in request if name != "method"]
        handler = {"get": self.get, "set": self.set, "do": self.do, "add": self.add,
                   "delete": self.delete}.get(method)
        if handler is None:
            return {"error_code": UNSUPPORTED_METHOD}, "device method %s" % method
        reply = {"error_code": 0}
        for module in modules:
            values = request[module]
            code, out, note = handler(module, values if isinstance(values, dict) else {})
            if code != 0:
                # Only what the camera does not know is noted; a refusal (an entry that is not
                # there, a value out of range) is an answer like any other.
                known = code in (UNSUPPORTED_METHOD, UNSUPPORTED_COMMAND)
                return {"error_code": code}, note if known else None
            if out:
                reply[module] = out
        return reply, None

    # -- get and set of the configuration

    def sections(self, module):
        if module == "preset" and self.ptz:
            return dict(self.config["preset"], preset=self.preset_list(self.sorted_presets()))
        return self.config.get(module)

    def get(self, module, values):
        held = self.sections(module)
        if held is None:
            return UNSUPPORTED_COMMAND, None, "device get %s" % module
        names = values.get("name", [])
        names = [names] if isinstance(names, str) else list(names)
        tables = values.get("table", [])
        tables = [tables] if isinstance(tables, str) else list(tables)
        out = {}
        for name in names + tables:
            if name not in held:
                return UNSUPPORTED_COMMAND, None, "device get %s %s" % (module, name)
            section = held[name]
            if isinstance(section, list):
                out[name] = [{"%s_%d" % (name, index + 1): dict(entry)}
                             for index, entry in enumerate(section)]
            else:
                out[name] = copy.deepcopy(section)
        return 0, out, None

    def set(self, module, values):
        held = self.config.get(module)
        if held is None:
            return UNSUPPORTED_COMMAND, None, "device set %s" % module
        for name, keys in values.items():
            section = held.get(name)
            if not isinstance(section, dict) or not isinstance(keys, dict):
                return UNSUPPORTED_COMMAND, None, "device set %s %s" % (module, name)
            for key in keys:
                if key not in section:
                    return BAD_PARAMETER, None, "device set %s %s %s" % (module, name, key)
        for name, keys in values.items():
            held[name].update({key: text(value) for key, value in keys.items()})
        return 0, None, None

    def add(self, module, _values):
        return UNSUPPORTED_COMMAND, None, "device add %s" % module

    def delete(self, module, _values):
        return UNSUPPORTED_COMMAND, None, "device delete %s" % module

    # -- actions: the motor and the presets

    def do(self, module, values):
        if self.ptz and module == "motor":
            return self.motor(values)
        if self.ptz and module == "preset":
            return self.preset(values)
        names = " ".join(sorted(values)) if values else ""
        return UNSUPPORTED_COMMAND, None, ("device do %s %s" % (module, names)).strip()

    def motor(self, values):
        capability = self.config["motor"]["capability"]
        low = (int(capability["x_coord_min"]), int(capability["y_coord_min"]))
        high = (int(capability["x_coord_max"]), int(capability["y_coord_max"]))
        for action in ("move", "moveto"):
            if action in values:
                args = values[action]
                try:
                    x, y = int(args.get("x_coord", 0)), int(args.get("y_coord", 0))
                except (TypeError, ValueError):
                    return BAD_PARAMETER, None, "device motor %s without coordinates" % action
                if action == "move":
                    x, y = self.position[0] + x, self.position[1] + y
                self.position = [max(low[0], min(high[0], x)), max(low[1], min(high[1], y))]
                self.config["motor"]["status"] = {"x_coord": text(self.position[0]),
                                                  "y_coord": text(self.position[1])}
                return 0, None, None
        if "movestep" in values or "stop" in values or "manual_cali" in values:
            return 0, None, None
        return UNSUPPORTED_COMMAND, None, "device do motor %s" % " ".join(sorted(values))

    def sorted_presets(self):
        return [(pid, self.presets[pid]) for pid in sorted(self.presets)]

    @staticmethod
    def preset_list(entries):
        return {"id": [text(pid) for pid, _ in entries],
                "name": [preset["name"] for _, preset in entries],
                "read_only": ["0" for _ in entries],
                "position_pan": [text(preset["pan"]) for _, preset in entries],
                "position_tilt": [text(preset["tilt"]) for _, preset in entries],
                "position_zoom": ["0" for _ in entries]}

    @staticmethod
    def number(value):
        try:
            return int(value)
        except (TypeError, ValueError):
            return None

    def preset(self, values):
        if "get_preset" in values:
            args = values["get_preset"]
            start = self.number(args.get("start_id", 0)) or 0
            count = self.number(args.get("count", PRESET_MAX)) or PRESET_MAX
            page = [entry for entry in self.sorted_presets() if entry[0] >= start][:count]
            return 0, {"preset": self.preset_list(page)}, None
        if "set_preset" in values:
            args = values["set_preset"]
            pid = self.number(args.get("id"))
            name = args.get("name")
            if name is not None and not (isinstance(name, str)
                                         and 1 <= len(name) <= PRESET_NAME_MAX):
                return BAD_PARAMETER, None, "device preset name out of range"
            if pid is None:
                # A new preset at the motor's position, under the first free id.
                if len(self.presets) >= PRESET_MAX:
                    return TABLE_FULL, None, "device preset table full"
                pid = next(n for n in range(1, PRESET_MAX + 2) if n not in self.presets)
                self.presets[pid] = {"name": name or "Preset %d" % pid,
                                     "pan": self.position[0], "tilt": self.position[1]}
            elif pid in self.presets:
                if name is not None:
                    self.presets[pid]["name"] = name
                if self.number(args.get("save_ptz")) == 1:
                    self.presets[pid].update(pan=self.position[0], tilt=self.position[1])
            else:
                return NO_ENTRY, None, "device preset %d is not there" % pid
            return 0, {"id": text(pid), "name": self.presets[pid]["name"]}, None
        if "goto_preset" in values:
            pid = self.number(values["goto_preset"].get("id"))
            if pid not in self.presets:
                return NO_ENTRY, None, "device preset %s is not there" % pid
            self.position = [self.presets[pid]["pan"], self.presets[pid]["tilt"]]
            return 0, None, None
        if "remove_preset" in values:
            ids = values["remove_preset"].get("id", [])
            ids = ids if isinstance(ids, list) else [ids]
            wanted = [self.number(pid) for pid in ids]
            if not wanted or any(pid not in self.presets for pid in wanted):
                return NO_ENTRY, None, "device preset to remove is not there"
            for pid in wanted:
                del self.presets[pid]
            return 0, None, None
        return UNSUPPORTED_COMMAND, None, "device do preset %s" % " ".join(sorted(values))


class Cameras:
    """The site's cameras by device id, and the "passthrough" method of the management server."""

    def __init__(self, devices):
        self.cameras = {device["id"]: Camera(device) for device in devices}

    def motion_ctrl(self, body):
        """The platform's PTZ step of a camera ("id", "direction" 0-12, "startOrNot", "speed"):
        the camera turns a step that way; a camera without a PTZ head or an unknown one is
        refused and noted."""
        camera = self.cameras.get(body.get("id"))
        if camera is None or not camera.ptz:
            return {"error_code": -20000, "error_msg": "no PTZ camera", "result": {},
                    NOTE: "motionCtrl of %s, no PTZ camera" % body.get("id")}
        direction = Camera.number(body.get("direction"))
        if direction is None or not 0 <= direction <= 12:
            return {"error_code": -20000, "error_msg": "bad direction", "result": {}}
        # The step codes the client sends for its pad: 1 up, 3 left, 5 right, 7 down; the
        # other codes (zoom, focus, diagonals) are taken without a turn of the model.
        steps = {1: (0, 1), 3: (-1, 0), 5: (1, 0), 7: (0, -1)}
        if Camera.number(body.get("startOrNot")) == 1 and direction in steps:
            dx, dy = steps[direction]
            camera.motor({"move": {"x_coord": 10 * dx, "y_coord": 10 * dy}})
        return {"error_code": 0, "result": {}}

    def passthrough(self, body):
        """The reply of one passthrough: the device's reply as "responseData" under the reply's
        "result"; an unknown device gets "errorCode" there instead. A request the camera does not
        serve carries its note under NOTE."""
        if "devId" not in body:
            return {"error_code": -20000, "error_msg": "unserved passthrough", "result": {},
                    NOTE: "passthrough without devId"}
        camera = self.cameras.get(body.get("devId"))
        if camera is None:
            return {"error_code": 0, "result": {"errorCode": NO_ENTRY},
                    NOTE: "passthrough to unknown device %s" % body.get("devId")}
        reply, note = camera.answer(body.get("param"))
        out = {"error_code": 0, "result": {"responseData": reply}}
        if note is not None:
            out[NOTE] = note
        return out
