// SPDX-License-Identifier: MIT
// Puts another LC_CTYPE locale in force for a block and restores the previous one.
#ifndef TOLVANE_TESTS_CTYPE_LOCALE_H
#define TOLVANE_TESTS_CTYPE_LOCALE_H

#include <clocale>
#include <string>

namespace tolvane {
namespace testing {

class CtypeLocale {
public:
    explicit CtypeLocale(const char* name) : previous_(std::setlocale(LC_CTYPE, nullptr)) {
        ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~CtypeLocale() { std::setlocale(LC_CTYPE, previous_.c_str()); }
    CtypeLocale(const CtypeLocale&) = delete;
    CtypeLocale& operator=(const CtypeLocale&) = delete;
    // False when the locale is not installed (nothing changed then).
    bool ok() const { return ok_; }

private:
    std::string previous_;
    bool ok_;
};

}  // namespace testing
}  // namespace tolvane

#endif
