#pragma once

// A shared library the program opens itself (dlopen) when a command first
// needs it, instead of one the dynamic loader maps at every start.

#include <string>

#include "common/error.hpp"

namespace quarn::common {

class SharedLibrary {
public:
    // Opens `file` (a name the dynamic loader searches for, or a path), bound
    // lazily and never closed: what it hands out may be used until the
    // process ends. Throws quarn::Error("{failure}: {the loader's reason}")
    // when it cannot be opened.
    SharedLibrary(const char* file, std::string failure);

    // Sets `function` to the library's function `name`; throws as the
    // constructor does when there is none.
    template <class F>
    void resolve(const char* name, F& function) const {
        function = reinterpret_cast<F>(symbol(name));
    }

private:
    [[nodiscard]] void* symbol(const char* name) const;

    void* handle_;
    std::string failure_;
};

// The functions `load` returns, or the quarn::Error it threw, kept: as a
// function-local static it loads once per process, even when threads race
// to it, and every get() after a failure throws that error again.
template <class Api>
class LoadedApi {
public:
    template <class Load>
    explicit LoadedApi(Load load) {
        try {
            api_ = load();
        } catch (const Error& e) {
            error_ = e.text();
        }
    }

    [[nodiscard]] const Api& get() const {
        if (!error_.empty()) throw Error(error_);
        return api_;
    }

private:
    Api api_;
    std::string error_;
};

}  // namespace quarn::common
