ardour {
  ["type"] = "dsp",
  name = "Crestlow Test Burst",
  category = "Utility",
  license = "MIT",
  author = "Quarnel",
  description = [[The Ardour check's test signal: one 80 ms sine burst at 660 Hz, half a second
into the timeline, on both channels, replacing the input. It follows the transport
position, so every export of the same range gets the same samples.]]
}

local rate = 48000
local BURST_START_S = 0.5
local BURST_S = 0.08
local FADE_S = 0.005
local FREQUENCY = 660
local LEVEL = 0.25

function dsp_ioconfig () return { { audio_in = 2, audio_out = 2 } } end

function dsp_init (r) rate = r end

function dsp_run (ins, outs, n_samples)
  local position = Session:transport_sample ()
  local rolling = Session:transport_rolling ()
  local first = math.floor (BURST_START_S * rate)
  local length = math.floor (BURST_S * rate)
  local fade = math.floor (FADE_S * rate)
  for c = 1, #outs do
    local out = outs[c]:array ()
    for i = 1, n_samples do
      local k = position + i - 1 - first
      local v = 0
      if rolling and k >= 0 and k < length then
        local ramp = math.min (1, k / fade, (length - 1 - k) / fade)
        v = LEVEL * ramp * math.sin (2 * math.pi * FREQUENCY * k / rate)
      end
      out[i] = v
    end
  end
end
