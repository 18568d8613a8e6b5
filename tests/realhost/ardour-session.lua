-- Drives Ardour 7 headless (ardour7-lua, Dummy backend) for ardour-check, which starts it
-- and judges every line it prints. Two phases, each a process of its own:
--
--   create DIR NAME VST3_PRESET LV2_PRESET BPM
--       a new session with one track per plug-in format (the test burst, then the plug-in),
--       every preset of each plug-in loaded as Ardour's preset menu loads it and the values
--       Ardour then reads back printed; then each track gets its export preset, the
--       session's tempo (Ardour's default, printed first) is set to BPM, and the session is
--       saved.
--   export DIR NAME EXPORT_DIR SECONDS [PRESET [LIVE_SECONDS [ORDER]]]
--       the saved session opened, its values printed, each track's two outputs wired to a
--       master input of its own (VST3 left, LV2 right: each side a mono sum), and the master
--       exported to EXPORT_DIR/both.wav: one export carries both formats. With PRESET, both
--       plug-ins load that preset first (as the preset menu does); with LIVE_SECONDS, the
--       transport then rolls from the start in real time that long and stops, so that the
--       plug-ins have played the burst live before Ardour switches them to offline. ORDER
--       "live-first" plays live with the saved presets instead, then loads PRESET and
--       exports at once: Ardour switches the plug-ins to offline while the change is new.
--
-- One export per Ardour process, and nothing after it: Ardour 7.3 sometimes damages its
-- heap while it exports, and the damage shows in the export or in whatever Ardour does next.
--
-- Every line goes out at once (the driver times each step by the lines it sees), tab
-- separated: a keyword, then its fields.

local function say(...)
  local fields = {}
  for i = 1, select("#", ...) do fields[#fields + 1] = tostring((select(i, ...))) end
  io.stdout:write(table.concat(fields, "\t"), "\n")
  io.stdout:flush()
end

local function fail(text)
  say("error", text)
  os.exit(3)
end

local phase, dir, name = arg[1], arg[2], arg[3]
local plugin_name = "Crestlow Pitched Delay Free Demo"
local formats = { { label = "LV2", type = ARDOUR.PluginType.LV2 }, { label = "VST3", type = ARDOUR.PluginType.VST3 } }
local burst_generator = "Crestlow Test Burst"

say("step", "starting the Dummy backend")
if not AudioEngine:set_backend("None (Dummy)", "", "") then fail("no Dummy backend (is hide-dummy-backend 0 in the config?)") end

-- The plug-in's automation controls by their id: the last part of an LV2 property's URI,
-- or the VST3 parameter's position in the preset definition's order.
local vst3_ids = { "mode", "time", "pan", "pitch", "feedback", "filter", "in", "out", "mix", "sync" }
local function controls(insert, format)
  local found = {}
  local automatable = insert:to_automatable()
  local params = automatable:all_automatable_params() -- held: its iterator does not hold it
  for p in params:iter() do
    local c = automatable:automation_control(p, false)
    if not c:isnil() then
      -- Ardour 7.3's Lua knows no name for the property type; its controls are named
      -- "property-<URI>".
      local id = string.match(c:name(), "^property%-.*:([%w_]+)$")
      if not id and p:type() == ARDOUR.AutomationType.PluginAutomation and format == "VST3" then
        id = vst3_ids[p:id() + 1]
      end
      if id then found[id] = c end
    end
  end
  return found
end

local function snapshot(insert, format)
  local values = {}
  for id, c in pairs(controls(insert, format)) do values[id] = c:get_value() end
  return values
end

-- A plug-in may tell the host of a recalled state's values from its own message thread
-- just after the host's call has returned (the VST3 does, so as not to call back into a
-- host that holds a lock): wait up to half a second for the values Ardour reads to move, then
-- a little longer for the last of them. Prints how long it took.
local function settle(format, insert, label, before)
  for waited = 0, 500, 10 do
    local now = snapshot(insert, format)
    for id, v in pairs(now) do
      if before[id] ~= v then
        ARDOUR.LuaAPI.usleep(50000)
        say("settled", format, label, waited)
        return
      end
    end
    ARDOUR.LuaAPI.usleep(10000)
  end
  say("settled", format, label, "unchanged")
end

local function print_values(format, insert, context)
  local found = controls(insert, format)
  for _, id in ipairs(vst3_ids) do
    local c = found[id]
    if c then
      say("value", format, context, id, string.format("%.9g", c:get_value()), c:desc().lower, c:desc().upper)
    else
      say("value", format, context, id, "missing")
    end
  end
end

local function plugin_insert(route)
  for i = 0, 8 do
    local proc = route:nth_plugin(i)
    if proc:isnil() then break end
    local insert = proc:to_insert()
    if insert:plugin(0):name() ~= burst_generator then return insert end
  end
  return nil
end

local function export_both(export_dir, seconds)
  say("step", "exporting")
  local export = Session:simple_export()
  if not export:set_preset("6d2f4c1e-5a0b-4c3e-9f1d-c4e57100a0b1") then fail("the test's export preset is missing") end
  export:set_name("both")
  export:set_folder(export_dir)
  export:set_range(0, math.floor(seconds * Session:nominal_sample_rate()))
  if not export:run_export() then fail("the export failed") end
  say("exported", export_dir .. "/both.wav")
end

-- Bounded: waits up to LIMIT seconds for DONE() to hold.
local function wait_for(limit, what, done)
  for _ = 1, math.floor(limit * 100) do
    if done() then return end
    ARDOUR.LuaAPI.usleep(10000)
  end
  fail("the transport did not " .. what .. " within " .. limit .. " s")
end

-- The transport rolls from the start through SECONDS of the timeline in real time (the Dummy
-- backend keeps to the clock, or lags on a busy machine), then stops: the plug-ins run live,
-- as they do while one listens.
local function play_live(seconds)
  say("step", "playing live")
  Session:request_locate(0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
  wait_for(5, "go to the start", function() return Session:transport_sample() == 0 and not Session:transport_rolling() end)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  wait_for(5, "start", function() return Session:transport_rolling() end)
  local last = math.floor(seconds * Session:nominal_sample_rate())
  wait_for(4 * seconds + 5, "roll through " .. seconds .. " s", function() return Session:transport_sample() >= last end)
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  wait_for(5, "stop", function() return not Session:transport_rolling() end)
  say("played", Session:transport_sample())
end

local function session_tempo()
  return Temporal.TempoMap.read():quarters_per_minute_at(Temporal.timepos_t(0))
end

if phase == "create" then
  local export_presets, bpm = { VST3 = arg[4], LV2 = arg[5] }, tonumber(arg[6])
  say("step", "creating the session")
  create_session(dir, name, 48000)
  if not Session then fail("no session") end
  say("tempo", "@new", string.format("%.9g", session_tempo()))

  local infos = {}
  for info in ARDOUR.LuaAPI.list_plugins():iter() do
    for _, f in ipairs(formats) do
      if info.name == plugin_name and info.type == f.type then
        say("found", f.label, info.name, info.creator, info.category, info.path, info.unique_id)
        if infos[f.label] then fail("two " .. f.label .. " copies of the plug-in are visible") end
        infos[f.label] = info
      end
    end
  end

  for _, f in ipairs(formats) do
    local info = infos[f.label]
    if not info then fail("Ardour did not find the " .. f.label) end
    local list = Session:new_audio_track(2, 2, nil, 1, f.label, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
    local track = list:front()
    local burst = ARDOUR.LuaAPI.new_plugin(Session, burst_generator, ARDOUR.PluginType.Lua, "")
    if burst:isnil() then fail("no test burst generator") end
    track:add_processor_by_index(burst, 0, nil, true)
    say("step", "adding the " .. f.label .. " to its track")
    local proc = ARDOUR.LuaAPI.new_plugin(Session, info.unique_id, f.type, "")
    if proc:isnil() then fail("Ardour could not instantiate the " .. f.label) end
    track:add_processor_by_index(proc, 1, nil, true)
    local insert = proc:to_insert()
    print_values(f.label, insert, "@new")

    local plugin = insert:plugin(0)
    -- Held for the whole loop: its iterator does not hold it, and the garbage collector
    -- would free the list under it.
    local presets = info:get_presets(false)
    for preset in presets:iter() do
      local before = snapshot(insert, f.label)
      say("loading", f.label, preset.label)
      local ok = plugin:load_preset(preset)
      say("loaded", f.label, preset.label, ok)
      settle(f.label, insert, preset.label, before)
      print_values(f.label, insert, preset.label)
    end
    local chosen = plugin:preset_by_label(export_presets[f.label])
    if not chosen then fail("no preset " .. export_presets[f.label] .. " in the " .. f.label) end
    local before = snapshot(insert, f.label)
    say("loading", f.label, chosen.label)
    say("loaded", f.label, chosen.label, plugin:load_preset(chosen))
    settle(f.label, insert, chosen.label, before)
    print_values(f.label, insert, "@export")
  end

  -- A tempo of its own, so that a synced preset's repeats cannot come at its DelayTime by chance.
  say("step", "setting the tempo")
  local map = Temporal.TempoMap.fetch_writable()
  map:set_tempo(Temporal.Tempo(bpm, bpm, 4), Temporal.timepos_t(0))
  Temporal.TempoMap.update(map)
  map = nil
  say("tempo", "@set", string.format("%.9g", session_tempo()))

  say("step", "saving the session")
  if Session:save_state("", false, false, false, false, false) ~= 0 then fail("the session was not saved") end
  say("saved", dir)
elseif phase == "export" then
  local export_dir, seconds, preset_label, live_seconds = arg[4], tonumber(arg[5]), arg[6], tonumber(arg[7])
  local live_first = arg[8] == "live-first"
  say("step", "opening the saved session")
  load_session(dir, name)
  if not Session then fail("the saved session did not open") end
  say("tempo", "@reopened", string.format("%.9g", session_tempo()))
  for _, f in ipairs(formats) do
    local track = Session:route_by_name(f.label)
    if track:isnil() then fail("no track " .. f.label .. " in the saved session") end
    local insert = plugin_insert(track)
    if not insert then fail("no plug-in on the " .. f.label .. " track of the saved session") end
    -- The restored state's values may reach Ardour a moment after the session has loaded.
    ARDOUR.LuaAPI.usleep(300000)
    print_values(f.label, insert, "@reopened")
    local side = Session:master_out():input():audio(f.label == "VST3" and 0 or 1):name()
    track:output():disconnect_all(nil)
    for c = 0, 1 do
      if track:output():audio(c):connect(side) ~= 0 then fail("could not wire the " .. f.label .. " track to " .. side) end
    end
    say("wired", f.label, side)
  end
  if live_first then play_live(live_seconds) end
  for _, f in ipairs(formats) do
    local insert = plugin_insert(Session:route_by_name(f.label))
    if preset_label then
      local plugin = insert:plugin(0)
      local chosen = plugin:preset_by_label(preset_label)
      if not chosen then fail("no preset " .. preset_label .. " in the " .. f.label) end
      local before = snapshot(insert, f.label)
      say("loading", f.label, chosen.label)
      say("loaded", f.label, chosen.label, plugin:load_preset(chosen))
      if not live_first then
        settle(f.label, insert, chosen.label, before)
        print_values(f.label, insert, "@same")
      end
    end
  end
  if live_seconds and not live_first then play_live(live_seconds) end
  export_both(export_dir, seconds)
  -- The driver stops Ardour here: Ardour 7.3's export can leave its heap damaged, and
  -- whatever it frees next (closing the session included) may then crash. Closing a session
  -- with both plug-ins was done in the first phase, before any export.
  say("done", phase)
  for _ = 1, 600 do ARDOUR.LuaAPI.usleep(100000) end
else
  fail("unknown phase " .. tostring(phase))
end

say("step", "closing the session")
-- Ardour objects the script held go while the session still exists, not after it.
collectgarbage()
close_session()
say("done", phase)
