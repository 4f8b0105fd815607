// Python reads a file in the encoding it declares on its first or second
// line: code whose characters beyond ASCII come in UTF-8 goes only into a
// file read as UTF-8.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "gen/generated_file_writer.hpp"

namespace quarn::gen {
namespace {

// A file declaring latin-1 took code with "é" in UTF-8: python read it as
// two other characters, refused the file (and the user's tests in it) for
// one that no name may hold, or ran the test on another string. Such a
// write is refused and the file stays as it was; code in ASCII, or a file
// read as UTF-8, is written.
TEST(PythonEncoding, CodeBeyondAsciiGoesOnlyIntoAFileReadAsUtf8) {
    const std::string test = "def test_b():\n    caf\u00e9 = 'cr\u00e8me'\n    assert caf\u00e9\n";
    struct Case {
        std::optional<std::string> file;
        std::string code;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"# -*- coding: latin-1 -*-\nimport os\n", test, true},
        {"#!/usr/bin/env python\n# vim: set fileencoding=iso-8859-15 :\nimport os\n", test, true},
        {"# coding=ascii\n", test, true},
        {std::nullopt, "# -*- coding: cp1252 -*-\n" + test, true},
        {"# -*- coding: latin-1 -*-\nimport os\n", "def test_b():\n    assert '\\u00e9'\n", false},
        {"# -*- coding: utf-8 -*-\nimport os\n", test, false},
        {"# coding: UTF_8\nimport os\n", test, false},
        {"# vim: set fileencoding=utf-8-unix :\n", test, false},
        {"import os\n\n\n# coding: latin-1\n", test, false},
        {"import os\n# coding: latin-1\n", test, false},
        {"\n# coding: latin-1\n", test, true},
        {std::nullopt, test, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.value_or("(new)") + c.code);
        if (!c.refused) {
            EXPECT_NO_THROW((void)new_test_file_text(c.file, c.code, "python"));
            continue;
        }
        try {
            (void)new_test_file_text(c.file, c.code, "python");
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("the file declares its encoding as "), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace quarn::gen
