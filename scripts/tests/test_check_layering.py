#!/usr/bin/python3
"""The layering check against small made-up trees: one file per case, and what it must say."""
import importlib.util
import io
import pathlib
import tempfile
import unittest
from contextlib import redirect_stdout

HERE = pathlib.Path(__file__).resolve().parent
found = importlib.util.spec_from_file_location("check_layering", HERE.parent / "check-layering.py")
check = importlib.util.module_from_spec(found)
found.loader.exec_module(check)

# Public headers every case can include.
HEADERS = [
    "lib/base/include/tovarn/base/error.hpp",
    "lib/text/include/tovarn/text/text.hpp",
    "lib/proto/include/tovarn/proto/key.hpp",
    "lib/vault/include/tovarn/vault/items.hpp",
    "ui/core/include/tovarn/ui/builder.hpp",
    "ui/kit/include/tovarn/ui/kit/dialog.hpp",
    "ui/qt/include/tovarn/ui/qt/run.hpp",
    "ui/desktop/include/tovarn/ui/desktop/clipboard.hpp",
    "ui/desktop/fakes/include/tovarn/ui/desktop/fakes/clipboard.hpp",
    "apps/pass/include/tovarn/pass/window.hpp",
    "apps/pass/window/include/tovarn/pass/strength.hpp",
    "tests/support/include/tovarn/testing/test_server.hpp",
    "apps/cli/cli.hpp",
    "lib/client/tests/scripted.hpp",
]

# (file, its text, what the report must contain or None when it must pass)
CASES = [
    ("lib/wire/src/a.cpp", '#include "tovarn/proto/key.hpp"', "wire may not include"),
    ("lib/vault/src/a.cpp", '#include "tovarn/proto/key.hpp"\n#include "tovarn/text/text.hpp"',
     None),
    ("lib/text/src/a.cpp", '#include "tovarn/proto/key.hpp"', "text may not include"),
    ("apps/hub/src/a.cpp", '#include "tovarn/pass/window.hpp"', None),
    ("apps/notes/src/a.cpp", '#include "tovarn/pass/window.hpp"', "apps/notes may not include"),
    # A library in a sub-folder of apps/pass: its headers are apps/pass's.
    ("apps/hub/src/a.cpp", '#include "tovarn/pass/strength.hpp"', None),
    ("apps/pass/window/tests/a.cpp", '#include "tovarn/pass/strength.hpp"', None),
    ("apps/notes/src/a.cpp", '#include "tovarn/pass/strength.hpp"', "apps/notes may not include"),
    ("apps/pass/window/include/tovarn/pass/a.hpp", "#include <QString>", "a public header may not"),
    ("apps/hub/src/a.cpp", '#include "../../pass/src/secret.hpp"', "reaches into apps/pass"),
    ("ui/kit/src/a.cpp", '#include "tovarn/vault/items.hpp"', "ui/kit may not include"),
    ("ui/core/src/a.cpp", '#include "tovarn/ui/kit/dialog.hpp"', "ui/core may not include"),
    ("ui/core/include/tovarn/ui/a.hpp", "#include <QWidget>", "a public header may not"),
    ("ui/kit/src/a.cpp", "#include <QtCore/QString>", "ui/kit may not include the Qt"),
    ("ui/qt/src/a.cpp", "#include <QWidget>", None),
    ("apps/cli/src/a.cpp", "#include <QString>", "apps/cli may not include the Qt"),
    ("ui/desktop/src/a.cpp", '#include "tovarn/ui/qt/run.hpp"', "ui/desktop may not include"),
    ("ui/desktop/fakes/src/a.cpp", "#include <QString>", "ui/desktop/fakes may not include the Qt"),
    ("ui/desktop/qt/src/a.cpp", '#include "tovarn/ui/qt/run.hpp"\n#include <QString>', None),
    ("apps/hub/src/a.cpp", '#include "tovarn/ui/desktop/fakes/clipboard.hpp"', "apps/hub may not"),
    ("apps/hub/tests/a.cpp", '#include "tovarn/ui/desktop/fakes/clipboard.hpp"', None),
    ("lib/sync/tests/a.cpp", '#include "../../client/tests/scripted.hpp"',
     "reaches into lib/client"),
    ("lib/sync/tests/a.cpp", '#include "tovarn/testing/test_server.hpp"', None),
    ("lib/sync/src/a.cpp", '#include "tovarn/testing/test_server.hpp"', "lib/sync may not"),
    # A program's folder with its headers beside its sources, included by their path under apps/.
    ("apps/cli/tests/a.cpp", '#include "cli/cli.hpp"', None),
    ("apps/hub/src/a.cpp", '#include "cli/cli.hpp"', "apps/hub may not include \"cli/cli.hpp\""),
    ("apps/cli/b.cpp", '#include "cli/missing.hpp"', "no component offers \"cli/missing.hpp\""),
    ("apps/cli/b.hpp", "#include <QString>", "a public header may not"),
    ("lib/vault/src/a.cpp", '#include "tovarn/nothing/here.hpp"', "no component offers"),
    ("lib/foo/src/a.cpp", '#include "tovarn/base/error.hpp"', "lib/foo: not a component"),
    ("ui/widgets/a.cpp", "", "ui/widgets: not a component"),
]


class Layering(unittest.TestCase):
    def test_cases(self):
        for path, text, expected in CASES:
            with self.subTest(path=path, text=text), tempfile.TemporaryDirectory() as d:
                root = pathlib.Path(d)
                for h in HEADERS + [path]:
                    (root / h).parent.mkdir(parents=True, exist_ok=True)
                    (root / h).write_text("")
                (root / path).write_text(text + "\n")
                out = io.StringIO()
                with redirect_stdout(out):
                    status = check.main(root)
                if expected is None:
                    self.assertEqual(status, 0, out.getvalue())
                else:
                    self.assertEqual(status, 1, out.getvalue())
                    self.assertIn(expected, out.getvalue())


if __name__ == "__main__":
    unittest.main()
