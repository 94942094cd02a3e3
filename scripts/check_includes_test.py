#!/usr/bin/env python3
"""Runs check_includes.py on small source trees in a temporary folder."""
import os
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_includes  # noqa: E402

CLEAN = {
    'platform/clock.h': '#pragma once\n#include <cstdint>\n',
    'framework/file.h': '#include "platform/clock.h"\n',
    'display/layer.h': '#include "framework/file.h"\n#include "platform/clock.h"\n',
    'text/font.h': '#include "display/layer.h"\n',
    'stage/stage.cpp': '#include "text/font.h"\n',
    # One library, ranked inside: the core under the tag families, which the interpreter composes; Lua above.
    'core/context.h': '#include "stage/stage.h"\n',
    'tags/tags.h': '#include "core/context.h"\n',
    'script/interp.h': '#include "tags/tags.h"\n#include "core/context.h"\n#include "luabind/luabind.hpp"\n',
    'lua/binding.h': '#include "tags/tags.h"\n#include "script/interp.h"\n',
    'net/http.h': '#include "framework/file.h"\n#include "platform/clock.h"\n',
    'app/main.cpp': '#include "script/interp.h"\n',
}

UPWARD = {'display/layer.cpp': '\n  # include "text/font.h"\n'}

# (name, extra or replaced files, allowed upward includes, whether it passes, words the output must hold)
CASES = [
    ('clean tree', {}, [], True, []),
    ('display includes text', UPWARD, [], False,
     ['display/layer.cpp:2:', 'text/font.h', '(velisto_display)', '(velisto_text)']),
    ('platform includes app', {'platform/clock.cpp': '#include "app/main.h"\n'}, [], False,
     ['platform/clock.cpp:1:', '(velisto_platform)', '(velisto)']),
    ('display and audio are siblings', {'audio/mixer.cpp': '#include "display/layer.h"\n'}, [], False,
     ['audio/mixer.cpp:1:', '(velisto_audio)', '(velisto_display)']),
    ('net includes the interpreter', {'net/http.cpp': '#include "script/interp.h"\n'}, [], False,
     ['net/http.cpp:1:', '(velisto_net)', '(velisto_engine)']),
    ('net and display are siblings', {'net/http.cpp': '#include "display/layer.h"\n'}, [], False,
     ['net/http.cpp:1:', '(velisto_net)', '(velisto_display)']),
    ('tags include lua', {'tags/tags.cpp': '#include "lua/binding.h"\n'}, [], False,
     ['tags/tags.cpp:1:', 'lua/binding.h', 'tags (velisto_engine)']),
    ('tags include the interpreter', {'tags/tags.cpp': '#include "script/interp.h"\n'}, [], False,
     ['tags/tags.cpp:1:', 'script/interp.h', 'tags (velisto_engine)']),
    ('the interpreter includes lua', {'script/interp.cpp': '#include "lua/binding.h"\n'}, [], False,
     ['script/interp.cpp:1:', 'lua/binding.h', 'script (velisto_engine)']),
    ('the core includes a tag family', {'core/context.cpp': '#include "tags/tags.h"\n'}, [], False,
     ['core/context.cpp:1:', 'tags/tags.h', 'core (velisto_engine)']),
    ('folder outside the order', {'widgets/button.cpp': '#include "platform/clock.h"\n'}, [], False,
     ['widgets/']),
    ('include in a comment line is ignored', {'platform/clock.cpp': '// #include "app/main.h"\n'}, [], True, []),
    ('allowed upward include', UPWARD, [('display/layer.cpp', 'text/font.h', 'reason')], True, []),
    ('allowance that no longer matches', {}, [('display/layer.cpp', 'text/font.h', 'reason')], False,
     ['display/layer.cpp', 'text/font.h', 'gone']),
]


def write_tree(src, files):
    for path, text in files.items():
        os.makedirs(os.path.join(src, os.path.dirname(path)), exist_ok=True)
        with open(os.path.join(src, path), 'w', encoding='utf-8') as stream:
            stream.write(text)


class CheckIncludesTest(unittest.TestCase):
    def test_cases(self):
        for name, extra, allowed, passes, words in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as src, \
                    mock.patch.object(check_includes, 'ALLOWED', allowed):
                write_tree(src, {**CLEAN, **extra})
                problems = check_includes.check(src)
                self.assertEqual(passes, not problems, problems)
                for word in words:
                    self.assertIn(word, '\n'.join(problems))

    def test_exit_code_and_listing(self):
        with tempfile.TemporaryDirectory() as src:
            write_tree(src, {**CLEAN, **UPWARD})
            result = subprocess.run([sys.executable, check_includes.__file__, src], capture_output=True, text=True)
            self.assertEqual(1, result.returncode)
            self.assertIn('display/layer.cpp:2:', result.stderr)


if __name__ == '__main__':
    unittest.main()
