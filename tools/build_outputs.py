"""Helpers shared by the build-time generators in tools/."""


def write_if_changed(path, data: bytes):
    """Writes `data` unless the file already holds it, so the build sees no change."""
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except OSError:
        pass
    with open(path, "wb") as f:
        f.write(data)
