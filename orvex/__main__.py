"""python -m orvex: the same as the `orvex` command, except that the package is imported
before the stop signals are held (the command holds them from its first statement)."""

import sys

import orvex_entry

sys.exit(orvex_entry.main())
