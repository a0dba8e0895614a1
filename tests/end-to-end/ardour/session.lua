-- Headless session for ardour-lua: a mono track whose test tone runs through NEW TRELM, exported
-- from the master bus with the effect active and default parameters ("wet"), bypassed ("dry"),
-- and active again with Scale set to "5th" ("fifth"). After the active exports it prints the
-- plug-in's control outputs (the LV2 read-outs), as Ardour's plug-in interface reads them while
-- the tone plays through the plug-in.
-- Environment: TRELM_WORK (folder for the session and the exports), TRELM_PLUGIN_TYPE (LXVST or
-- LV2: which of the plug-ins Ardour found is inserted), TRELM_TONE_HZ, TRELM_VIBRATO (percent),
-- TRELM_SECONDS.
local work = assert (os.getenv ("TRELM_WORK"), "TRELM_WORK not set")
local pluginType = os.getenv ("TRELM_PLUGIN_TYPE") or "LXVST"
local toneHz = tonumber (os.getenv ("TRELM_TONE_HZ") or "220")
local vibrato = tonumber (os.getenv ("TRELM_VIBRATO") or "0.3")
local seconds = tonumber (os.getenv ("TRELM_SECONDS") or "4")
local rate = 44100
-- The WAV preset that ships with Ardour (session rate, 16-bit stereo).
local wavPreset = "75969a1c-3133-4694-864b-a1fa50e43348"

assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no Dummy audio backend")
assert (create_session (work .. "/session", "trelm", rate), "cannot create the session")

local track = Session:new_audio_track (1, 2, nil, 1, "Tone", ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true, false):front ()

local tone = ARDOUR.LuaAPI.new_luaproc (Session, "Trelm Test Tone")
assert (not tone:isnil (), "test tone script not found")
track:add_processor_by_index (tone, 0, nil, true)
ARDOUR.LuaAPI.set_processor_param (tone, 0, toneHz)
ARDOUR.LuaAPI.set_processor_param (tone, 1, vibrato)

-- Every plug-in of that name Ardour found, by type: with Linux VST support off only the LV2 one.
local found = {}
for p in ARDOUR.LuaAPI.list_plugins ():iter () do
	if p.name == "NEW TRELM" then
		for _, name in ipairs ({ "LV2", "LXVST", "Windows_VST", "MacVST", "VST3", "LADSPA", "Lua" }) do
			if ARDOUR.PluginType[name] == p.type then found[#found + 1] = name end
		end
	end
end
table.sort (found)
print ("session: NEW TRELM found as: " .. table.concat (found, ", "))

local fx = ARDOUR.LuaAPI.new_plugin (Session, "NEW TRELM", ARDOUR.PluginType[pluginType], "")
assert (not fx:isnil (), "NEW TRELM not found among the " .. pluginType .. " plug-ins")
track:add_processor_by_index (fx, 1, nil, true)

local plugin = fx:to_insert ():plugin (0)
print (string.format ("session: plug-in '%s' by '%s', unique id %s", plugin:name (),
                      plugin:maker (), plugin:unique_id ()))
-- The control inputs in Ardour's order, with the value and, where the plug-in names its values,
-- the name of the current one.
-- (For a Linux VST plug-in every index below the parameter count is a control input.)
for n = 0, plugin:parameter_count () - 1 do
	local id, refs = plugin:nth_parameter (n, true)
	if not refs[2] then break end
	if plugin:parameter_is_input (id) then
		local _, desc = plugin:get_parameter_descriptor (id, ARDOUR.ParameterDescriptor ())
		local value = ARDOUR.LuaAPI.get_processor_param (fx, n, true)
		local named = ""
		for label, v in pairs (ARDOUR.LuaAPI.desc_scale_points (desc[2])) do
			if v == value then named = " \"" .. label .. "\"" end
		end
		print (string.format ("session:   %-6s %.3f%s", desc[2].label, value, named))
	end
end

local chain = {}
local i = 0
while not track:nth_processor (i):isnil () do
	local p = track:nth_processor (i)
	if p:display_to_user () then
		chain[#chain + 1] = p:name ()
	end
	i = i + 1
end
print ("session: track chain: " .. table.concat (chain, " -> "))

local function export (name)
	local e = Session:simple_export ()
	e:set_name (name)
	e:set_folder (work .. "/export")
	e:set_range (0, seconds * rate)
	assert (e:set_preset (wavPreset), "no WAV export preset")
	assert (e:run_export (), "export " .. name .. " failed")
	print ("session: exported " .. name)
end

-- The plug-in's control outputs as Ardour reads them from the plug-in (the values its generic
-- editor shows), one line each: "session: read-out NAME | LABEL | VALUE". Ardour starts the
-- plug-in afresh after an export and runs it only while the transport rolls, so the tone plays
-- through it, from where the transport stands, for a second first.
local function readouts (name)
	local outputs = {}
	for n = 0, plugin:parameter_count () - 1 do
		local id, refs = plugin:nth_parameter (n, true)
		if refs[2] and plugin:parameter_is_control (id) and not plugin:parameter_is_input (id) then
			local _, desc = plugin:get_parameter_descriptor (id, ARDOUR.ParameterDescriptor ())
			outputs[#outputs + 1] = { n = n, label = desc[2].label }
		end
	end
	if #outputs == 0 then return end
	local from = Session:transport_sample ()
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	for _ = 1, 50 do
		ARDOUR.LuaAPI.usleep (100000)
		if Session:transport_rolling () and Session:transport_sample () >= from + rate then break end
	end
	local insert = fx:to_insert ()
	for _, o in ipairs (outputs) do
		local value = ARDOUR.LuaAPI.get_plugin_insert_param (insert, o.n, true)
		print (string.format ("session: read-out %s | %s | %g", name, o.label, value))
	end
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	for _ = 1, 50 do
		if not Session:transport_rolling () then break end
		ARDOUR.LuaAPI.usleep (100000)
	end
end

export ("wet")
readouts ("wet")
fx:deactivate ()
export ("dry")
-- Back in the chain with Scale turned to "5th" (0.8 up to 0.9): the host's parameter change must
-- reach the engine.
fx:activate ()
ARDOUR.LuaAPI.set_processor_param (fx, 2, 0.85)
print (string.format ("session: Scale set to %.3f", ARDOUR.LuaAPI.get_processor_param (fx, 2, true)))
export ("fifth")
readouts ("fifth")
Session:save_state ("", false, false, false, false, false)
close_session ()
print ("session: done")
