ardour {
	["type"]    = "dsp",
	name        = "Trelm Test Tone",
	category    = "Utility",
	license     = "MIT",
	author      = "NEW TRELM tests",
	description = [[A mono test tone for the harmonizer: a fundamental with two weaker harmonics and a slow 5 Hz vibrato. The waveform is a function of the transport position, so every export of the same range carries the same samples; while the transport stands still it outputs silence.]]
}

function dsp_ioconfig ()
	return { { audio_in = 1, audio_out = 1 } }
end

function dsp_params ()
	return {
		{ ["type"] = "input", name = "Frequency", min = 20, max = 2000, default = 220, unit = "Hz" },
		{ ["type"] = "input", name = "Vibrato", min = 0, max = 5, default = 0.2, unit = "%" },
	}
end

local rate = 44100

function dsp_init (r)
	rate = r
end

function dsp_run (ins, outs, n_samples)
	local out = outs[1]:array ()
	if not Session:transport_rolling () then
		for s = 1, n_samples do out[s] = 0 end
		return
	end
	local ctrl = CtrlPorts:array ()
	local hz = ctrl[1]
	local depth = ctrl[2] / 100
	local start = Session:transport_sample ()
	for s = 1, n_samples do
		local n = start + s - 1
		-- The integral of 2 pi hz (1 + depth sin (2 pi 5 t)): the phase of a tone with vibrato.
		local phase = 2 * math.pi * hz * n / rate - (hz * depth / 5) * math.cos (2 * math.pi * 5 * n / rate)
		out[s] = 0.3 * (math.sin (phase) + 0.4 * math.sin (2 * phase + 0.3) + 0.15 * math.sin (3 * phase + 1.1))
	end
end
