"""Comparing what the central store holds with the station stores it came from."""

import numpy as np

from orvex.sessions.central import CentralStore
from orvex.sessions.store import Store


def assert_same_readings(got, want):
    """Two SessionReadings hold the same columns, values and arrays (NaN equal to NaN)."""
    assert list(got.columns) == list(want.columns)
    for k, column in want.columns.items():
        if column.dtype.kind in "fc":
            np.testing.assert_array_equal(got.columns[k], column, err_msg=k)
        else:
            assert got.columns[k].tolist() == column.tolist(), k
    assert got.user_columns == want.user_columns
    assert len(got.arrays) == len(want.arrays)
    for mine, theirs in zip(got.arrays, want.arrays):
        assert mine.keys() == theirs.keys()
        for name in theirs:
            assert mine[name].dtype == theirs[name].dtype
            np.testing.assert_array_equal(mine[name], theirs[name])


def central_copy(central: CentralStore, station: str, session_id: int):
    """The central copy of a station's session (by the station's own id)."""
    [info] = [
        i
        for i in central.sessions(station=station)
        if i.metadata["station_session_id"] == session_id
    ]
    return info


def assert_station_forwarded(url: str, station: str, path, *, arrays: bool = True):
    """Every session and reading of the station store at `path` is centrally, once, in
    order, with its arrays: the central copy reads back as the station's own does."""
    with Store(path, readonly=True) as store, CentralStore(url, station=station) as central:
        infos = store.sessions()
        assert len(central.sessions()) == len(infos)
        for info in infos:
            copy = central_copy(central, station, info.id)
            assert copy.name == info.name and copy.counts == info.counts
            assert copy.kind == info.kind
            assert copy.metadata["forwarded"] == sum(info.counts.values())
            assert (copy.ended, copy.end) == (info.ended, info.end)
            assert_same_readings(
                central.readings(copy.id, arrays=arrays), store.readings(info.id, arrays=arrays)
            )
        return infos
