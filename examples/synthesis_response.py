"""Draws the synthesizer's overall response (analysis then synthesis of a unit impulse) for the
default design at 16 kHz (100 Hz to 7 kHz, order 4) with 1 and 2 bands per ERB and a 4 ms delay:
its magnitude between the lowest and highest centre frequency, and the impulse response.

    PYTHONPATH=build/python /usr/bin/python3 examples/synthesis_response.py \
        examples/synthesis-response.png
"""

import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np

import morva

FS, LENGTH = 16000, 8192

figure, (magnitude, impulse) = plt.subplots(1, 2, figsize=(11, 4), constrained_layout=True)
for bands_per_erb, colour in ((1, "C0"), (2, "C1")):
    analyzer = morva.design(FS, 100, 1000, 7000, bands_per_erb)
    synthesizer = analyzer.synthesizer(delay=0.004)
    x = np.zeros(LENGTH)
    x[0] = 1
    response = synthesizer.process(analyzer.process(x))
    f = np.fft.rfftfreq(1 << 16, 1 / FS)
    db = 20 * np.log10(np.abs(np.fft.rfft(response, 1 << 16)))
    fc = analyzer.center_frequencies_hz
    inside = (f >= fc[0]) & (f <= fc[-1])
    ripple = db[inside].max() - db[inside].min()
    label = f"{bands_per_erb} band(s) per ERB: {analyzer.bands} bands, ripple {ripple:.2f} dB"
    magnitude.semilogx(f[1:], db[1:], colour, label=label)
    magnitude.plot(fc, np.interp(fc, f, db), "o", color=colour, markersize=3)
    t = np.arange(LENGTH) / FS * 1000
    impulse.plot(t[:320], response[:320], colour, label=f"{bands_per_erb} band(s) per ERB")
magnitude.set(xlim=(50, FS / 2), ylim=(-6, 3), xlabel="frequency, Hz", ylabel="dB",
              title="Overall magnitude response (dots: band centres)")
magnitude.grid(True, which="both", alpha=0.3)
magnitude.legend(loc="lower center")
impulse.axvline(4, color="grey", linestyle=":")
impulse.set(xlabel="time, ms", title="Overall impulse response (delay 4 ms dotted)")
impulse.grid(True, alpha=0.3)
impulse.legend()
figure.savefig(sys.argv[1] if len(sys.argv) > 1 else "synthesis-response.png", dpi=100)
