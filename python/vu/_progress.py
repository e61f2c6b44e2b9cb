"""Progress bars of long calls: tqdm's, in a terminal and in a notebook."""

import contextlib
import warnings

# Seconds before a bar shows itself: short calls stay quiet.
DELAY = 0.5


class _NoBar:
    def update(self, n=1):
        pass

    def set_postfix_str(self, text, refresh=True):
        pass


@contextlib.contextmanager
def bar(enabled, total, unit, desc):
    """A bar that shows itself once the work has taken DELAY seconds.

    ``enabled`` False (or tqdm missing) gives a bar that shows nothing.
    """
    if not enabled:
        yield _NoBar()
        return
    try:
        with warnings.catch_warnings():
            # tqdm.auto warns when a notebook lacks its widgets and falls
            # back to the text bar.
            warnings.simplefilter("ignore")
            from tqdm.auto import tqdm
    except ImportError:  # pragma: no cover - tqdm is a dependency
        yield _NoBar()
        return
    scale = unit == "B"
    with tqdm(total=total or None, unit=unit, unit_scale=scale, unit_divisor=1024 if scale else 1000,
              desc=desc, delay=DELAY, leave=False) as progress:
        yield progress
