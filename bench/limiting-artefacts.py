#!/usr/bin/env python3
"""What --loudness's limiter does to speech at several depths, measured (not listened to).

    bench/limiting-artefacts.py [build dir] [--compressor]

For each material (the bundled voice twice over; espeak-ng's voices, when installed) and each
depth (3, 6, 10, 15 dB), the target that takes that depth is found with --measure, then two
renders with the Podcast Voice preset: at that target (no cap), and at -30 LUFS, where the
limiter has nothing to do. The written outputs are floats and the loudness pass takes the
limiter's delay out, so their ratio, sample by sample, is the static gains' ratio times the
limiter's gain; the gains' ratio is where that ratio sits most of the time (the gain is 1 in
pauses and between peaks). From the limiter's gain, in dB, on a 1 ms grid:
  pumping: its RMS in the 2-20 Hz band over the time speech sounds (100 ms frames within 30 dB of
           the loudest), and the share of that time it is more than 1 and 3 dB down;
  crest:   how much the output's peak to RMS (sample peak, RMS of the speech frames) lost;
and, on a steady synthetic vowel (150 Hz, harmonics to 8 kHz through formants at 700, 1220 and
2600 Hz) limited as deep (a target of 0 LUFS stopped by --max-limiting at the depth), the
distortion: the part of the output that is not a scaled copy of the unlimited one, the scale
fitted every two pitch periods (a gain that moves slower is a level change), relative to the
output, over its steady 1-7 s.
With --compressor, the speech compressor against limiting alone instead: for each speech material,
the target that takes 10 dB of limiting alone (--level --no-compress), reached once by limiting
alone (no cap) and once through the compressor at the default cap of 6 dB; each beside the same
reference at -30 LUFS without the compressor, so the gain traced is everything the chain's
dynamics took (compressor and limiter), with the static gains' ratio taken from the reports.
Needs sox; pure Python (no numpy): a run takes a few minutes.
"""
import array, json, math, os, shutil, subprocess, sys, tempfile

RATE = 48000
DEPTHS = [3.0, 6.0, 10.0, 15.0]
here = os.path.dirname(os.path.abspath(__file__))
positional = [a for a in sys.argv[1:] if not a.startswith("--")]
renderer = os.path.join(os.path.abspath(positional[0] if positional else os.path.join(here, "..", "build")), "elocita")
work = tempfile.mkdtemp()


def run(*args):
    return subprocess.run(list(args), check=True, capture_output=True, text=True)


def read(path):
    raw = subprocess.run(["sox", path, "-t", "raw", "-e", "floating-point", "-b", "32", "-c", "1", "-"],
                         check=True, capture_output=True).stdout
    return array.array("f", raw)


def write(samples, path):
    raw = os.path.join(work, "raw.f32")
    array.array("f", samples).tofile(open(raw, "wb"))
    run("sox", "-t", "raw", "-e", "floating-point", "-b", "32", "-r", str(RATE), "-c", "1", raw, path)


def render(source, target, out, cap=30, chain=()):
    report = out + ".json"
    run(renderer, "-q", "-y", "-p", "Podcast Voice", *chain, "--loudness", str(target), "--max-limiting", str(cap), "--report",
        report, source, out)
    return json.load(open(report))


def depth_at(source, target, chain=()):
    report = os.path.join(work, "m.json")
    run(renderer, "-q", "-y", "-p", "Podcast Voice", *chain, "--measure", "--loudness", str(target), "--max-limiting", "30",
        "--report", report, source)
    m = json.load(open(report))
    entry = m[0] if isinstance(m, list) else m
    return (entry.get("limiter") or {}).get("limiting_depth_db", 0.0)


def target_for(source, depth, chain=()):
    lo, hi = -40.0, 0.0  # depth rises with the target
    for _ in range(14):
        mid = 0.5 * (lo + hi)
        if depth_at(source, mid, chain) < depth:
            lo = mid
        else:
            hi = mid
        if hi - lo < 0.05:
            break
    return round(0.5 * (lo + hi), 2)


class Biquad:
    def __init__(self, kind, f, rate):  # Butterworth, bilinear
        k = math.tan(math.pi * f / rate)
        q = math.sqrt(0.5)
        n = 1 / (1 + k / q + k * k)
        self.b = [k * k * n, 2 * k * k * n, k * k * n] if kind == "low" else [n, -2 * n, n]
        self.a = [2 * (k * k - 1) * n, (1 - k / q + k * k) * n]
        self.s = [0.0, 0.0]

    def __call__(self, x):
        y = self.b[0] * x + self.s[0]
        self.s[0] = self.b[1] * x - self.a[0] * y + self.s[1]
        self.s[1] = self.b[2] * x - self.a[1] * y
        return y


def gain_trace(limited, reference, known_offset=None):
    """The limiter's gain in dB, one value a millisecond (the mean over the samples where the
    reference is far enough from zero for the ratio to be exact), held where there are none."""
    loud = max(abs(v) for v in reference)
    floor = loud * 1e-3
    ratios = [limited[i] / reference[i] for i in range(len(reference)) if abs(reference[i]) > floor]
    # The static gains' ratio: the gain is 1 most of the time, and never more.
    bins = {}
    for r in ratios:
        key = round(20 * math.log10(r), 3) if r > 0 else -999
        bins[key] = bins.get(key, 0) + 1
    offset = max(bins, key=bins.get) if known_offset is None else known_offset
    step = RATE // 1000
    trace, last = [], 0.0
    for start in range(0, len(reference) - step + 1, step):
        values = [limited[i] / reference[i] for i in range(start, start + step) if abs(reference[i]) > floor]
        values = [20 * math.log10(v) - offset for v in values if v > 0]
        if values:
            last = min(0.0, sum(values) / len(values))
        trace.append(last)
    return trace, offset


def speech_frames(reference):
    frame = RATE // 10
    levels = []
    for start in range(0, len(reference) - frame + 1, frame):
        ms = sum(v * v for v in reference[start:start + frame]) / frame
        levels.append(10 * math.log10(ms) if ms > 0 else -200)
    loudest = sorted(levels)[int(0.95 * (len(levels) - 1))]
    return [lv > loudest - 30 for lv in levels]


def crest_db(samples, frames):
    frame = RATE // 10
    total, count = 0.0, 0
    for k, active in enumerate(frames):
        if active:
            total += sum(v * v for v in samples[k * frame:(k + 1) * frame])
            count += frame
    return 20 * math.log10(max(abs(v) for v in samples) / math.sqrt(total / count))


def artefacts(limited, reference, frames, offset):
    trace, _ = gain_trace(limited, reference, offset)
    high, low = Biquad("high", 2.0, 1000), Biquad("low", 20.0, 1000)
    band = [low(high(g)) for g in trace]
    active = [frames[min(len(frames) - 1, t // 100)] for t in range(len(trace))]
    picked = [b for b, a in zip(band[500:], active[500:]) if a]
    gains = [g for g, a in zip(trace, active) if a]
    return {"pumping_db_rms": math.sqrt(sum(b * b for b in picked) / len(picked)),
            "share_over_1db": sum(g < -1 for g in gains) / len(gains),
            "share_over_3db": sum(g < -3 for g in gains) / len(gains),
            "crest_lost_db": crest_db(reference, frames) - crest_db(limited, frames)}


def compressor_rows(name, source):
    plain = ("--level", "--no-compress")
    reference_path = os.path.join(work, name + "-cref.wav")
    reference_report = render(source, -30, reference_path, chain=plain)
    reference = read(reference_path)
    frames = speech_frames(reference)
    target = target_for(source, 10.0, plain)
    rows = []
    for label, chain, cap in (("limiting alone", plain, 30), ("compressor", ("--level",), 6)):
        out = os.path.join(work, "%s-c.wav" % name)
        report = render(source, target, out, cap=cap, chain=chain)
        offset = report["loudness_gain_db"] - reference_report["loudness_gain_db"]
        row = {"material": name, "chain": label, "target_lufs": target,
               "reached_lufs": report["output_loudness"]["integrated_lufs"],
               "depth_db": (report["limiter"] or {}).get("limiting_depth_db", 0.0),
               "compressor_max_db": (report["compressor"] or {}).get("max_gain_reduction_db", 0.0)}
        row.update(artefacts(read(out), reference, frames, offset))
        rows.append(row)
        print(json.dumps(row), flush=True)
    return rows


def speech_row(name, source):
    reference_path = os.path.join(work, name + "-ref.wav")
    render(source, -30, reference_path)
    reference = read(reference_path)
    frames = speech_frames(reference)
    rows = []
    for depth in DEPTHS:
        target = target_for(source, depth)
        out = os.path.join(work, "%s-%g.wav" % (name, depth))
        report = render(source, target, out)
        limited = read(out)
        trace, _ = gain_trace(limited, reference)
        high, low = Biquad("high", 2.0, 1000), Biquad("low", 20.0, 1000)
        band = [low(high(g)) for g in trace]
        active = [frames[min(len(frames) - 1, t // 100)] for t in range(len(trace))]
        picked = [b for b, a in zip(band[500:], active[500:]) if a]  # past the filters' start
        gains = [g for g, a in zip(trace, active) if a]
        rows.append({
            "material": name, "depth_target": depth, "target_lufs": target,
            "depth_db": report["limiter"]["limiting_depth_db"], "reached_lufs": report["output_loudness"]["integrated_lufs"],
            "pumping_db_rms": math.sqrt(sum(b * b for b in picked) / len(picked)),
            "share_over_1db": sum(g < -1 for g in gains) / len(gains),
            "share_over_3db": sum(g < -3 for g in gains) / len(gains),
            "crest_lost_db": crest_db(reference, frames) - crest_db(limited, frames),
        })
        print(json.dumps(rows[-1]), flush=True)
    return rows


def vowel(syllables=False):
    """A steady /a/: a 150 Hz pulse's harmonics to 8 kHz through three formant resonances, 8 s
    with 50 ms fades; with syllables, its level swings 12 dB four times a second."""
    formants = [(700, 130, 1.0), (1220, 70, 0.5), (2600, 160, 0.25)]
    harmonics = []
    for h in range(1, int(8000 / 150) + 1):
        f = 150.0 * h
        a = 1.0 / (h * h) ** 0.5
        shape = sum(g / math.sqrt((1 - (f / fc) ** 2) ** 2 + (f * bw / (fc * fc)) ** 2) for fc, bw, g in formants)
        harmonics.append((2 * math.pi * f / RATE, a * shape, 0.7 * h))
    period = RATE // 150  # 320 samples: the tone repeats exactly
    cycle = [sum(a * math.sin(w * n + phase) for w, a, phase in harmonics) for n in range(period)]
    peak = max(abs(v) for v in cycle)
    length, fade = 8 * RATE, RATE // 20
    out = []
    for n in range(length):
        env = min(1.0, n / fade, (length - 1 - n) / fade)
        if syllables:
            env *= 10 ** (-0.6 * (1 - math.cos(2 * math.pi * 4 * n / RATE)) / 2)  # 0 to -12 dB
        out.append(0.25 * env * cycle[n % period] / peak)
    path = os.path.join(work, "syllables.wav" if syllables else "vowel.wav")
    write(out, path)
    return path


def vowel_rows(source, name):
    render(source, -30, os.path.join(work, "v-ref.wav"))
    reference = read(os.path.join(work, "v-ref.wav"))
    rows = []
    steady = slice(RATE, 7 * RATE)
    for depth in DEPTHS:
        # A steady tone's loudness stops rising once the limiter holds it: no target takes it to a
        # depth, the cap does (an unreachable target, stopped at the cap).
        target = 0
        out = os.path.join(work, "v-%g.wav" % depth)
        report = render(source, target, out, cap=depth)
        limited = read(out)
        x, y = reference[steady], limited[steady]
        # Scaled afresh every two pitch periods: a gain that moves slower than that (the
        # processing's own level moves, which the limiter follows on a tone it holds at the
        # ceiling) is a level change, not distortion.
        window, wrong = 2 * (RATE // 150), 0.0
        for start in range(0, len(y) - window + 1, window):
            a, b = x[start:start + window], y[start:start + window]
            scale = sum(p * q for p, q in zip(a, b)) / sum(p * p for p in a)
            wrong += sum((q - scale * p) ** 2 for p, q in zip(a, b))
        residual = math.sqrt(wrong / len(y))
        level = math.sqrt(sum(b * b for b in y) / len(y))
        rows.append({"material": name, "depth_target": depth, "target_lufs": target,
                     "depth_db": report["limiter"]["limiting_depth_db"],
                     "max_reduction_db": report["limiter"]["max_gain_reduction_db"],
                     "distortion_db": 20 * math.log10(residual / level), "distortion_pct": 100 * residual / level})
        print(json.dumps(rows[-1]), flush=True)
    return rows


try:
    voice = os.path.join(work, "voice.wav")
    run("sox", os.path.join(here, "..", "Resources", "voice.wav"), "-e", "floating-point", "-b", "32", voice, "repeat", "1")
    rows_of = compressor_rows if "--compressor" in sys.argv else speech_row
    rows = rows_of("voice", voice)
    if shutil.which("espeak-ng"):
        text = ("The committee met on Tuesday to talk about the new bridge. Nobody could agree on the colour, "
                "and the cost was far higher than anyone had expected. After two hours, they went home. "
                "Perhaps next week, somebody said, we will finally decide.")
        parts = []
        for i, (v, pitch) in enumerate([("en-us", 40), ("en+f3", 60)]):
            p = os.path.join(work, "tts%d.wav" % i)
            run("espeak-ng", "-v", v, "-p", str(pitch), "-s", "150", "-w", p, text)
            parts.append(p)
        tts = os.path.join(work, "tts.wav")
        run("sox", *parts, "-r", str(RATE), "-e", "floating-point", "-b", "32", tts)
        rows += rows_of("espeak", tts)
    if rows_of == speech_row:
        rows += vowel_rows(vowel(), "vowel")
        rows += vowel_rows(vowel(syllables=True), "syllables")
finally:
    shutil.rmtree(work)
