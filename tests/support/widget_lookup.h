#pragma once

#include <QObject>
#include <QString>

#include <stdexcept>
#include <string>

namespace venquil::test {

// The child of parent with that object name, as the widget tests (and screen readers) find it;
// throws when there is none, so that a test fails instead of crashing.
template <typename T>
T* named(const QObject& parent, const char* name)
{
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (found == nullptr)
        throw std::runtime_error(std::string("no child named ") + name);
    return found;
}

}  // namespace venquil::test
