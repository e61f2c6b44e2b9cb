"""vu.dask: one selection task per file on a Dask distributed cluster."""

import os


def _select_file(path, options):
    import vu
    return vu.select(path, progress=False, **options)


def select_files(paths, client=None, **options):
    """Runs vu.select on each file as one task of the cluster and gathers
    the results in file order as one vu.Results.

    Each file's results are those of one vu-select process on that file,
    whatever the scheduling and whatever a worker ran before.  ``client``
    is a distributed.Client (default: the current one); ``options`` are
    those of vu.select.  Paths and the status file are made absolute here,
    and the default status file (T2Life.txt in the working directory) is
    that of this process, since the workers may run elsewhere.
    """
    import distributed
    if client is None:
        client = distributed.get_client()
    paths = [os.path.abspath(os.fspath(p)) for p in paths]
    t2life = options.get("t2life")
    if t2life is None:
        options["t2life"] = os.path.abspath("T2Life.txt") if os.path.exists("T2Life.txt") else False
    elif t2life is not False:
        options["t2life"] = os.path.abspath(os.fspath(t2life))
    options.pop("progress", None)
    futures = client.map(_select_file, paths, options=options, pure=False)
    from ._results import Results
    return Results.concat(client.gather(futures))
