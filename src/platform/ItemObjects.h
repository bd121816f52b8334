// The objects that the items of a list or combo control own. An item's data is
// the address of its object; the object itself lives here, until the item's
// object is deleted, all of them are, or the control goes.
#pragma once

#include <memory>
#include <vector>

#include "platform/Win.h"

template <class T>
class CItemObjects {
public:
    // Keeps the object; returns the item data that refers to it.
    ULONG_PTR Adopt(std::unique_ptr<T> object)
    {
        const auto data = reinterpret_cast<ULONG_PTR>(object.get());
        m_objects.push_back(std::move(object));
        return data;
    }

    // Deletes the object an item's data refers to; nothing for 0 or a stranger.
    void Delete(ULONG_PTR data)
    {
        std::erase_if(m_objects, [data](const std::unique_ptr<T>& object) {
            return reinterpret_cast<ULONG_PTR>(object.get()) == data;
        });
    }

    void DeleteAll() { m_objects.clear(); }

private:
    std::vector<std::unique_ptr<T>> m_objects;
};
