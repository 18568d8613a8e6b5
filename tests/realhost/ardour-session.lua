-- Drives Ardour 7 headless (ardour7-lua, Dummy backend) for ardour-check, which starts it
-- and judges every line it prints. Two phases, each a process of its own:
--
--   create DIR NAME EXPORT_DIR SECONDS VST3_PRESET LV2_PRESET
--       a new session with one track per plug-in format (the test burst, then the plug-in),
--       every preset of each plug-in loaded as Ardour's preset menu loads it and the values
--       Ardour then reads back printed; then each track gets its export preset, the session
--       is saved, and each format is exported alone.
--   reopen DIR NAME EXPORT_DIR SECONDS
--       the saved session opened again, its values printed, and each format exported again.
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

local phase, dir, name, export_dir, seconds = arg[1], arg[2], arg[3], arg[4], tonumber(arg[5])
local export_presets = { VST3 = arg[6], LV2 = arg[7] }
local plugin_name = "Crestlow Pitched Delay Free Demo"
local formats = { { label = "LV2", type = ARDOUR.PluginType.LV2 }, { label = "VST3", type = ARDOUR.PluginType.VST3 } }
local burst_generator = "Crestlow Test Burst"

say("step", "starting the Dummy backend")
if not AudioEngine:set_backend("None (Dummy)", "", "") then fail("no Dummy backend (is hide-dummy-backend 0 in the config?)") end

-- The plug-in's automation controls by their id: the last part of an LV2 property's URI,
-- or the VST3 parameter's position in the preset definition's order.
local vst3_ids = { "mode", "time", "pan", "pitch", "feedback", "filter", "in", "out", "mix" }
local function controls(insert, format)
  local found = {}
  local automatable = insert:to_automatable()
  for p in automatable:all_automatable_params():iter() do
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

local function export_each(tracks)
  for _, f in ipairs(formats) do
    for _, g in ipairs(formats) do
      tracks[g.label]:mute_control():set_value(g.label == f.label and 0 or 1, PBD.GroupControlDisposition.NoGroup)
    end
    say("step", "exporting " .. f.label)
    local export = Session:simple_export()
    if not export:set_preset("6d2f4c1e-5a0b-4c3e-9f1d-c4e57100a0b1") then fail("the test's export preset is missing") end
    export:set_name(f.label)
    export:set_folder(export_dir)
    local rate = Session:nominal_sample_rate()
    export:set_range(0, math.floor(seconds * rate))
    if not export:run_export() then fail("the export of " .. f.label .. " failed") end
    say("exported", f.label, export_dir .. "/" .. f.label .. ".wav")
  end
  for _, g in ipairs(formats) do
    tracks[g.label]:mute_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
  end
end

local tracks = {}
if phase == "create" then
  say("step", "creating the session")
  create_session(dir, name, 48000)
  if not Session then fail("no session") end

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
    tracks[f.label] = track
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
    for preset in info:get_presets(false):iter() do
      say("loading", f.label, preset.label)
      local ok = plugin:load_preset(preset)
      say("loaded", f.label, preset.label, ok)
      print_values(f.label, insert, preset.label)
    end
    local chosen = plugin:preset_by_label(export_presets[f.label])
    if not chosen then fail("no preset " .. export_presets[f.label] .. " in the " .. f.label) end
    say("loading", f.label, chosen.label)
    say("loaded", f.label, chosen.label, plugin:load_preset(chosen))
    print_values(f.label, insert, "@export")
  end

  say("step", "saving the session")
  if Session:save_state("", false, false, false, false, false) ~= 0 then fail("the session was not saved") end
  say("saved", dir)
elseif phase == "reopen" then
  say("step", "opening the saved session")
  load_session(dir, name)
  if not Session then fail("the saved session did not open") end
  for _, f in ipairs(formats) do
    local track = Session:route_by_name(f.label)
    if track:isnil() then fail("no track " .. f.label .. " in the saved session") end
    tracks[f.label] = track
    local insert = plugin_insert(track)
    if not insert then fail("no plug-in on the " .. f.label .. " track of the saved session") end
    print_values(f.label, insert, "@reopened")
  end
else
  fail("unknown phase " .. tostring(phase))
end

export_each(tracks)
say("step", "closing the session")
close_session()
say("done", phase)
