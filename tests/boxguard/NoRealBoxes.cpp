// Linked into every test program: a message box that no test expected is
// printed and answered at once, so nothing ever waits for a person.
#include <cstdio>

#include "platform/MessageBox.h"
#include "platform/Win.h"

namespace {

const bool installed = [] {
    SetMessageBoxFunction([](QWidget*, const QString& text, const QString& caption, unsigned) {
        std::fprintf(stderr, "unexpected message box [%s]: %s\n", qPrintable(caption), qPrintable(text));
        return IDOK;
    });
    return true;
}();

} // namespace
