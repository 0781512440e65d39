#!/usr/bin/python3
"""Runs the model over a corpus of sound files on a Dask cluster, each file a task on a worker.

    corpus.py [--scheduler ADDRESS | --workers N] [--out-dir DIR] [--channel K|each]
              [design options] FILE...

Without --scheduler it starts a local cluster of N worker processes (default: one per CPU this
process may use, as its affinity mask says);
given the address of a running scheduler (tcp://host:8786) it uses that cluster, whose workers
must import morva. With --out-dir each input's stages are saved as DIR/<name>.mat, as the morva
tool names its variables (fs, center_frequencies_hz, envelope, rectified, adapted, the design
parameters and input), each written under a temporary name of its own and renamed when complete;
two inputs of one name (a/x.wav, b/x.wav) are refused before any work (exit status 2), as the morva
tool refuses them. Without --out-dir the results come back to this process as arrays. --channel
takes one channel (from 1) instead of the mean of all, or with "each" runs every channel apart
(saved as bands x samples x channels, as the morva tool's --channels each saves them). A failed
input is reported with its reason and the others go on; the exit status is 1 when any failed.
"""

import argparse
import os
import sys
import tempfile

import numpy as np

import morva

DESIGN_OPTIONS = ("f_low", "f_base", "f_high", "bands_per_erb", "gamma_order",
                  "bandwidth_factor")
DEFAULTS = dict(f_low=100.0, f_base=1000.0, bands_per_erb=1.0, gamma_order=4.0,
                bandwidth_factor=1.0)  # morva.chain's; f_high follows the rate


def default_workers():
    """The CPUs this process may run on (taskset, Slurm and cgroups restrict them)."""
    return len(os.sched_getaffinity(0))


def output_path(path, out_dir):
    """Where an input's results go: out_dir/<name without extension>.mat."""
    return os.path.join(out_dir, os.path.splitext(os.path.basename(path))[0] + ".mat")


def check_outputs(paths, out_dir):
    """Raises ValueError when two inputs would write one results file."""
    taken = {}
    for path in paths:
        target = output_path(path, out_dir)
        if target in taken:
            raise ValueError(f"{taken[target]} and {path} would both write {target}")
        taken[target] = path


def save(stages, path, out_dir, design):
    """Saves one input's stages as a MAT-file (version 5) and returns its path. The file is
    written under a temporary name no other task shares and renamed onto the path when whole."""
    import scipy.io

    target = output_path(path, out_dir)
    # Every channel apart comes as (channels, bands, samples); the tool saves the channels last.
    def laid_out(stage):
        return np.moveaxis(stage, 0, -1) if stage.ndim == 3 else stage

    variables = {
        "fs": stages.fsample,
        "center_frequencies_hz": stages.center_frequencies_hz.reshape(1, -1),
        "envelope": laid_out(stages.envelope),
        "rectified": laid_out(stages.rectified),
        "adapted": laid_out(stages.adapted),
        "input": str(path),
    }
    for option, value in design.items():
        variables[option + "_hz" if option.startswith("f_") else option] = value
    descriptor, temporary = tempfile.mkstemp(prefix=".corpus-", suffix=".part", dir=out_dir)
    try:
        with os.fdopen(descriptor, "wb") as file:
            scipy.io.savemat(file, variables, format="5", do_compression=False)
            file.flush()
            os.fsync(file.fileno())
        os.chmod(temporary, 0o666 & ~current_umask())
        os.replace(temporary, target)
    except BaseException:
        os.unlink(temporary)
        raise
    return target


def current_umask():
    """The process's umask (mkstemp makes files 0600; results get the usual permissions)."""
    mask = os.umask(0)
    os.umask(mask)
    return mask


def process_one(path, out_dir=None, channel=None, **design):
    """One task: the stages of one file, or the path of the file they were saved in."""
    stages = morva.process_file(path, channel, **design)
    if out_dir is None:
        return stages
    used = dict(DEFAULTS, f_high=morva.default_f_high(stages.fsample), **design)
    return save(stages, path, out_dir, used)


def process_corpus(client, paths, out_dir=None, channel=None, **design):
    """Runs every file as a task on the client's cluster. Returns {path: result} for the inputs
    that succeeded and {path: exception} for those that failed, in input order. Raises ValueError
    before any work when two inputs would write one results file."""
    if out_dir is not None:
        check_outputs(paths, out_dir)
    futures = client.map(process_one, paths, out_dir=out_dir, channel=channel, pure=False,
                         **design)
    done, failed = {}, {}
    for path, future in zip(paths, futures):
        error = future.exception()
        if error is None:
            done[path] = future.result()
        else:
            failed[path] = error
    return done, failed


def channel_choice(text):
    """--channel's value: "each", or a channel number from 1."""
    if text == "each":
        return text
    if text.isdigit() and int(text) >= 1:
        return int(text)
    raise argparse.ArgumentTypeError(f"takes a channel number from 1 or each, not '{text}'")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="+", metavar="FILE")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="a running Dask scheduler")
    where.add_argument("--workers", type=int, default=default_workers(),
                       help="worker processes of the local cluster (default: one per CPU this "
                       "process may use)")
    parser.add_argument("--out-dir", metavar="DIR", help="save each input as DIR/<name>.mat")
    parser.add_argument("--channel", metavar="K|each", type=channel_choice,
                        help="channel K (from 1) alone, or each apart (default: the mean of all)")
    for option in DESIGN_OPTIONS:
        parser.add_argument("--" + option.replace("_", "-"), type=float)
    args = parser.parse_args(argv)
    design = {o: getattr(args, o) for o in DESIGN_OPTIONS if getattr(args, o) is not None}
    if args.out_dir:
        try:
            check_outputs(args.files, args.out_dir)
        except ValueError as error:
            print(f"corpus.py: {error}", file=sys.stderr)
            return 2
        os.makedirs(args.out_dir, exist_ok=True)

    from dask.distributed import Client, LocalCluster

    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                     dashboard_address=None))
    with client:
        done, failed = process_corpus(client, args.files, args.out_dir, args.channel, **design)
    for path, result in done.items():
        print(result if args.out_dir else f"{path}: {result.adapted.shape[-2]} bands, "
              f"{result.adapted.shape[-1]} samples")
    for path, error in failed.items():
        print(f"corpus.py: {path}: {error}", file=sys.stderr)
    print(f"{len(done)} succeeded, {len(failed)} failed", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
