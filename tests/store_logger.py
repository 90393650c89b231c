"""Logs readings from a private simulator into a store, printing the count of readings
committed after each one (the fault tests kill it and check the store against that count)."""
import sys

import orvex


def main(path: str, name: str, count: int, waveforms: bool) -> None:
    store = orvex.Store(path)
    with orvex.Orvex(simulator=True) as meter, store.session(name, meter) as session:
        for timed in meter.stream(count=count or None):
            session.add(timed.reading, timed)
            if waveforms:
                session.add(meter.waveform(4096), extra={"m": 1})
            print(session.count, flush=True)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "waveforms")
