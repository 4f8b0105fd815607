#pragma once

#include <string>

#include "common/error.hpp"

namespace quarn::test_support {

// The whole message of the quarn::Error that `call` throws, or "<no error>".
template <class Call>
std::string error_of(Call&& call) {
    try {
        call();
    } catch (const quarn::Error& e) {
        return e.text();
    }
    return "<no error>";
}

}  // namespace quarn::test_support
