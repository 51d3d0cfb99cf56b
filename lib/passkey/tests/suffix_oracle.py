#!/usr/bin/python3
"""For each host name argument prints "registrable" or "suffix" by python-publicsuffix2: whether
the name has at least one label more than its public suffix (private domains and the "*" rule
for unlisted top-level labels included)."""

import sys
import warnings

warnings.simplefilter("ignore")
from publicsuffix2 import PublicSuffixList  # noqa: E402

psl = PublicSuffixList()
for name in sys.argv[1:]:
    print("suffix" if psl.get_tld(name, wildcard=True) == name else "registrable")
