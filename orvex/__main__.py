"""python -m orvex: the same as the `orvex` command."""

import sys

from .cli import main

sys.exit(main())
