"""Draws examples/modulation.png: the modulation filterbank's responses, and the modulation
stage's output for a 4 kHz tone whose amplitude is modulated at 4 Hz and then at 32 Hz, through
the whole model (morva.chain, then morva.ModulationFilterbank on the band at 4 kHz).

    PYTHONPATH=build/python /usr/bin/python3 examples/modulation.py [OUT.png]
"""

import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import morva  # noqa: E402

FS = 16000.0


def modulated_tone():
    t = np.arange(int(2 * FS)) / FS
    fm = np.where(t < 1, 4.0, 32.0)
    phase = 2 * np.pi * np.cumsum(fm) / FS
    return t, 0.01 * (1 + 0.5 * np.sin(phase)) * np.sin(2 * np.pi * 4000 * t)


def main(out):
    bank = morva.ModulationFilterbank(FS, [4000.0])
    frequencies = np.geomspace(0.5, 4000, 2000)
    response = np.abs(bank.frequency_response(frequencies))

    t, tone = modulated_tone()
    stages = morva.chain(tone, FS, f_base=4000.0, f_high=7000.0)
    band = int(np.flatnonzero(stages.center_frequencies_hz == 4000.0)[0])
    output = bank.process(stages.adapted[band])[0]

    figure, (top, bottom) = plt.subplots(2, 1, figsize=(9, 8))
    for m, f in enumerate(bank.modulation_frequencies_hz):
        label = "lowpass 2.5 Hz" if m == 0 else f"{f:.3g} Hz"
        top.semilogx(frequencies, 20 * np.log10(response[m]), label=label)
    top.set_ylim(-30, 2)
    top.set_xlabel("modulation frequency, Hz")
    top.set_ylabel("|H|, dB")
    top.set_title("Modulation filterbank: each filter's response (unit gain at its centre)")
    top.grid(True, which="both", alpha=0.3)
    top.legend(ncol=4, fontsize=7, loc="lower left")

    # Some filters' outputs as the stage gives them: Re y up to 10 Hz, |y| above.
    for m in (0, 1, 4, 7):
        f = bank.modulation_frequencies_hz[m]
        kind = "Re" if not bank.magnitude[m] else "|y|"
        name = "lowpass 2.5 Hz" if m == 0 else f"{f:.3g} Hz"
        bottom.plot(t, output[m], label=f"{name} ({kind})", linewidth=1)
    bottom.axvline(1.0, color="grey", linewidth=0.5)
    bottom.set_xlabel("time, s")
    bottom.set_ylabel("model units")
    bottom.set_title("4 kHz tone modulated at 4 Hz, then at 32 Hz: the band at 4 kHz after adapt, "
                     "through the filterbank", fontsize=10)
    bottom.grid(True, alpha=0.3)
    bottom.legend(fontsize=8, loc="upper right")
    figure.tight_layout()
    figure.savefig(out, dpi=100)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "examples/modulation.png")
