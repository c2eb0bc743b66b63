-- Builds and inspects the Ardour sessions of scripts/ci-ardour.sh; run by ardour7-lua.
-- Settings come from the environment:
--   ELOCITA_MODE     "new", "insert", "inspect" (reopen and save again) or "activate" (reopen,
--                    activate, let it run bypassed, then enable it, and save again)
--   ELOCITA_DIR, ELOCITA_NAME      the session folder and name
--   ELOCITA_FORMAT   "LV2" or "VST3"
--   ELOCITA_PRESET   the preset chosen at insert (insert)
--   ELOCITA_SET      "Name=value;Name=value" in the host's units, set after the preset (insert)
--   ELOCITA_BYPASS   "1": bypass and deactivate the plug-in before saving (insert)
--   ELOCITA_AUTOMATE "Name=value@sample,value@sample...": an automation lane, state Play (insert)
--   ELOCITA_AUDIO    the folder holding voice-L.wav and voice-R.wav, two mono float files (insert)
--   ELOCITA_SAMPLES  their length in samples (insert)
-- Prints "latency N", "active 0|1", "enabled 0|1", one "control Name value" line per parameter
-- of the plug-in and one "automation Name state points" line per lane that is not Off.

local mode = os.getenv ("ELOCITA_MODE")
local dir = os.getenv ("ELOCITA_DIR")
local name = os.getenv ("ELOCITA_NAME")
local format = os.getenv ("ELOCITA_FORMAT")
local plugin_type = format == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2

local function fail (text)
	io.stderr:write ("FAIL " .. text .. "\n")
	os.exit (1)
end

-- Ardour's Lua cannot import audio without its editor: the session file gets the two mono
-- sources, a whole-file region (fades off, so that it is sample-exact) and the session range.
local function add_audio (samples)
	for _, file in ipairs ({ "voice-L.wav", "voice-R.wav" }) do
		local from = assert (io.open (os.getenv ("ELOCITA_AUDIO") .. "/" .. file, "rb"))
		local to = assert (io.open (dir .. "/interchange/" .. name .. "/audiofiles/" .. file, "wb"))
		to:write (from:read ("a"))
		from:close ()
		to:close ()
	end

	local path = dir .. "/" .. name .. ".ardour"
	local f = assert (io.open (path, "r"))
	local xml = f:read ("a")
	f:close ()

	local playlist = xml:match ('<Playlist id="(%d+)" name="Voice"')
	if not playlist then fail ("no playlist for the track") end

	-- Ardour 7 keeps time in superclock ticks, 282240000 per second.
	local ticks = string.format ("a%d", samples * (282240000 // 48000))
	local sources = '<Sources>\n'
		.. '    <Source name="voice-L.wav" type="audio" flags="" id="90001" captured-for="" channel="0" origin="" gain="1"/>\n'
		.. '    <Source name="voice-R.wav" type="audio" flags="" id="90002" captured-for="" channel="0" origin="" gain="1"/>\n'
		.. '  </Sources>'
	local region = '<Region name="voice" muted="0" opaque="1" locked="0" video-locked="0" automatic="0" whole-file="%s"'
		.. ' import="0" external="0" sync-marked="0" left-of-split="0" right-of-split="0" hidden="0" position-locked="0"'
		.. ' valid-transients="0" start="a0" length="' .. ticks .. '@a0" sync-position="a0" ancestral-start="a0"'
		.. ' ancestral-length="a0@a0" stretch="1" shift="1" layering-index="0" envelope-active="0" default-fade-in="0"'
		.. ' default-fade-out="0" fade-in-active="0" fade-out-active="0" scale-amplitude="1" id="%s" type="audio"'
		.. ' first-edit="nothing" source-0="90001" source-1="90002" master-source-0="90001" master-source-1="90002" channels="2"/>'
	local regions = '<Regions>\n    ' .. string.format (region, "1", "90003") .. '\n  </Regions>'
	local locations = '<Locations>\n    <Location id="90005" name="session" start="a0" end="' .. ticks
		.. '" flags="IsSessionRange" locked="0" timestamp="0" cue="0"/>\n  </Locations>'

	local function replace (from, to)
		local at, stop = xml:find (from, 1, true)
		if not at then fail ("session file has no " .. from) end
		xml = xml:sub (1, at - 1) .. to .. xml:sub (stop + 1)
	end
	replace ("<Sources/>", sources)
	replace ("<Regions/>", regions)
	replace ("<Locations/>", locations)
	-- Without a window Ardour connects a new track's outputs to the master only now and then.
	for n = 1, 2 do
		local bare = string.format ('<Port type="audio" name="Voice/audio_out %d"/>', n)
		local wired = string.format ('<Port type="audio" name="Voice/audio_out %d"><Connection other="Master/audio_in %d"/></Port>', n, n)
		if xml:find (bare, 1, true) then
			replace (bare, wired)
		elseif not xml:find (string.format ('name="Voice/audio_out %d">%%s*<Connection other="Master/audio_in %d"/>', n, n)) then
			fail ("the track's output " .. n .. " is connected elsewhere")
		end
	end

	local open = xml:find ('<Playlist id="' .. playlist .. '"', 1, true)
	local close = xml:find ("/>", open, true)
	xml = xml:sub (1, close - 1) .. ">\n      " .. string.format (region, "0", "90004") .. "\n    </Playlist>" .. xml:sub (close + 2)

	f = assert (io.open (path, "w"))
	f:write (xml)
	f:close ()
end

-- Lets the engine run for half a second (wait_for_process_callback alone returns too early).
local function settle ()
	ARDOUR.LuaAPI.wait_for_process_callback (1, 1)
	ARDOUR.LuaAPI.usleep (500000)
end

local function elocita ()
	local route = Session:route_by_name ("Voice")
	if route:isnil () then fail ("no track") end
	local i = 0
	while true do
		local proc = route:nth_plugin (i)
		if proc:isnil () then fail ("Elocita is not on the track") end
		if proc:display_name ():find ("Elocita") then return route, proc end
		i = i + 1
	end
end

-- The plug-in's controls by name: LV2 properties and VST3 parameters alike.
local function controls (proc)
	local result = {}
	local auto = proc:to_automatable ()
	for param in auto:all_automatable_params ():iter () do
		local control = auto:automation_control (param, false)
		if not control:isnil () then result[control:desc ().label] = control end
	end
	return result
end

local function report (proc)
	local lines = {
		string.format ("latency %d", proc:signal_latency ()),
		string.format ("active %d", proc:active () and 1 or 0),
		string.format ("enabled %d", proc:to_insert ():enabled () and 1 or 0),
	}
	for label, control in pairs (controls (proc)) do
		lines[#lines + 1] = string.format ("control %s %.6g", label, control:get_value ())
		local state = control:automation_state ()
		if state ~= ARDOUR.AutoState.Off then
			lines[#lines + 1] = string.format ("automation %s %s %d", label,
				state == ARDOUR.AutoState.Play and "Play" or tostring (state), control:alist ():size ())
		end
	end
	table.sort (lines)
	io.stdout:write (table.concat (lines, "\n") .. "\n")
	io.stdout:flush ()
end

-- Creating the session and loading it again with audio take two processes: Ardour 7.3 crashes
-- when a session with regions is loaded after another was closed in the same process.
if mode == "new" then
	local s = create_session (dir, name, 48000)
	if not s then fail ("cannot create the session") end
	local tracks = Session:new_audio_track (2, 2, nil, 1, "Voice", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	if tracks:size () ~= 1 then fail ("cannot add the track") end
	Session:save_state ("", false, false, false, false, false)
	close_session ()
elseif mode == "insert" then
	add_audio (tonumber (os.getenv ("ELOCITA_SAMPLES")))

	load_session (dir, name)
	local route = Session:route_by_name ("Voice")
	local plugin = ARDOUR.LuaAPI.new_plugin (Session, "ORVEX Elocita", plugin_type, os.getenv ("ELOCITA_PRESET"))
	if plugin:isnil () then fail ("Ardour cannot find the " .. format .. " plug-in") end
	route:add_processor_by_index (plugin, 0, nil, true)
	-- The values below are set in the same instant as the preset's program change: the plug-in
	-- keeps them over the program's values.
	local _, proc = elocita ()

	local all = controls (proc)
	for pair in (os.getenv ("ELOCITA_SET") or ""):gmatch ("[^;]+") do
		local label, value = pair:match ("^(.-)=(.*)$")
		if not all[label] then fail ("no control named " .. label) end
		all[label]:set_value (tonumber (value), PBD.GroupControlDisposition.NoGroup)
	end
	-- The values reach an LV2 plug-in with the next process cycles, before the session is saved.
	settle ()

	-- Every point explicit, the first at 0: Ardour seeds a lane from the control's value, which
	-- over LV2 it reads as 0. Discrete, so that a step is a step and not a ramp between points.
	local lane = os.getenv ("ELOCITA_AUTOMATE") or ""
	if lane ~= "" then
		local label, points = lane:match ("^(.-)=(.*)$")
		local control = all[label]
		if not control then fail ("no control named " .. tostring (label)) end
		local list = control:alist ()
		list:clear_list ()
		list:set_interpolation (Evoral.InterpolationStyle.Discrete)
		for value, at in points:gmatch ("([^,@]+)@([^,]+)") do
			list:add (Temporal.timepos_t (tonumber (at)), tonumber (value), false, false)
		end
		control:set_automation_state (ARDOUR.AutoState.Play)
		settle ()
	end

	-- What the bypass button does (the plug-in's own bypass parameter), then off altogether.
	if os.getenv ("ELOCITA_BYPASS") == "1" then
		proc:to_insert ():enable (false)
		settle ()
		proc:deactivate ()
	end

	report (proc)
	Session:save_state ("", false, false, false, false, false)
	close_session ()
elseif mode == "activate" then
	load_session (dir, name)
	settle ()
	local _, proc = elocita ()
	-- Running again, still bypassed for a while: the first blocks after the restore are the
	-- plug-in's bypassed ones.
	proc:activate ()
	settle ()
	proc:to_insert ():enable (true)
	settle ()
	report (proc)
	Session:save_state ("", false, false, false, false, false)
	close_session ()
elseif mode == "inspect" then
	load_session (dir, name)
	settle ()
	local _, proc = elocita ()
	report (proc)
	Session:save_state ("", false, false, false, false, false)
	close_session ()
else
	fail ("ELOCITA_MODE must be new, insert, inspect or activate")
end
