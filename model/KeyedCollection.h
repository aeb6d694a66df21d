#pragma once

#include "engine/Names.h"
#include "model/VbError.h"

#include <QHash>
#include <QList>
#include <QString>
#include <memory>

// An ordered collection of shared items with optional unique keys, as the
// program's lists of fields, field types, index fields and tables need it:
// positions count from 1, keys compare by the program's one rule for names
// (Names::Find: the key spelled exactly so, else the only one that folds
// alike), and a lookup by key goes through a hash.
template <class T> class KeyedCollection {
public:
    using Ptr = std::shared_ptr<T>;

    int Count() const { return int(items_.size()); }

    // Appends; throws a duplicate-key error when a key that folds alike is
    // taken (nothing changes).
    void Add(Ptr item, const QString &key = QString())
    {
        if (!key.isNull() && FoldsAlike(key))
            throw VbError(VbError::DuplicateKey, QStringLiteral("This key is already associated with an element of this collection"));
        append(std::move(item), key);
    }

    // Appends under a key that need only be spelled differently from every
    // other: for names that a database already holds as different names
    // ("é" and "É"). False, and nothing changes, when the exact key is taken.
    // `looksAlike`, when given, tells whether other keys fold alike.
    bool AddDistinct(Ptr item, const QString &key, bool *looksAlike = nullptr)
    {
        Slot &slot = byFold_[fold(key)];
        if (slot.find(key))
            return false;
        if (looksAlike)
            *looksAlike = slot.item != nullptr;
        slot.add(key, item.get());
        items_.append({std::move(item), key});
        return true;
    }

    // Throws when the position is outside 1..Count.
    Ptr Item(int position) const
    {
        checkPosition(position);
        return items_.at(position - 1).item;
    }

    // Throws when no item has the key.
    Ptr Item(const QString &key) const
    {
        const int p = indexOfKey(key);
        if (p == 0)
            throw VbError(VbError::InvalidCall, QStringLiteral("Invalid procedure call or argument"));
        return items_.at(p - 1).item;
    }

    // nullptr instead of an error.
    Ptr Find(const QString &key) const
    {
        const int p = indexOfKey(key);
        return p == 0 ? nullptr : items_.at(p - 1).item;
    }

    bool Contains(const QString &key) const { return target(key) != nullptr; }

    // Whether an item has exactly this key.
    bool HasKey(const QString &key) const
    {
        const auto it = byFold_.constFind(fold(key));
        return it != byFold_.cend() && it->find(key) != nullptr;
    }

    // Whether any key folds alike, spelled so or not.
    bool FoldsAlike(const QString &key) const { return byFold_.contains(fold(key)); }

    // The 1-based position of the keyed item, 0 when absent.
    int IndexOf(const QString &key) const { return indexOfKey(key); }

    void Remove(int position)
    {
        checkPosition(position);
        const Entry &e = items_.at(position - 1);
        if (!e.key.isNull()) {
            auto it = byFold_.find(fold(e.key));
            if (it->remove(e.item.get()))
                byFold_.erase(it);
        }
        items_.removeAt(position - 1);
    }

    void Remove(const QString &key)
    {
        const int p = indexOfKey(key);
        if (p == 0)
            throw VbError(VbError::InvalidCall, QStringLiteral("Invalid procedure call or argument"));
        Remove(p);
    }

    // Gives the item at `position` another key. False, and nothing changes,
    // when another item's key folds alike.
    bool Rekey(int position, const QString &key)
    {
        checkPosition(position);
        Entry &e = items_[position - 1];
        const auto it = byFold_.constFind(fold(key));
        if (it != byFold_.cend()) {
            if (it->item != e.item.get())
                return false;
            for (const auto &m : it->more)
                if (m.second != e.item.get())
                    return false;
        }
        if (!e.key.isNull()) {
            auto old = byFold_.find(fold(e.key));
            if (old->remove(e.item.get()))
                byFold_.erase(old);
        }
        byFold_[fold(key)].add(key, e.item.get());
        e.key = key;
        return true;
    }

    void Clear()
    {
        items_.clear();
        byFold_.clear();
    }

    // Range-for over the items in order.
    auto begin() const { return ItemIterator{items_.cbegin()}; }
    auto end() const { return ItemIterator{items_.cend()}; }

private:
    struct Entry {
        Ptr item;
        QString key; // as given; null when added without a key
    };

    struct ItemIterator {
        typename QList<Entry>::const_iterator it;
        const Ptr &operator*() const { return it->item; }
        ItemIterator &operator++()
        {
            ++it;
            return *this;
        }
        bool operator!=(const ItemIterator &o) const { return it != o.it; }
    };

    static QString fold(const QString &key) { return Names::Upper(key); }

    void append(Ptr item, const QString &key)
    {
        if (!key.isNull())
            byFold_[fold(key)].add(key, item.get());
        items_.append({std::move(item), key});
    }

    void checkPosition(int position) const
    {
        if (position < 1 || position > items_.size())
            throw VbError(VbError::SubscriptOutOfRange, QStringLiteral("Subscript out of range"));
    }

    // The item of the key spelled exactly so, else of the only key that folds alike.
    const T *target(const QString &key) const
    {
        const auto it = byFold_.constFind(fold(key));
        if (it == byFold_.cend())
            return nullptr;
        if (const T *exact = it->find(key))
            return exact;
        return it->more.isEmpty() ? it->item : nullptr;
    }

    int indexOfKey(const QString &key) const
    {
        const T *found = target(key);
        if (!found)
            return 0;
        for (int i = 0; i < items_.size(); ++i)
            if (items_.at(i).item.get() == found)
                return i + 1;
        return 0;
    }

    // The items whose keys fold alike: nearly always one, kept without a list.
    struct Slot {
        QString key;
        T *item = nullptr;
        QList<QPair<QString, T *>> more;
        void add(const QString &k, T *p)
        {
            if (!item) {
                key = k;
                item = p;
            } else {
                more.append({k, p});
            }
        }
        // The item of exactly that key, or nullptr.
        T *find(const QString &k) const
        {
            if (item && key == k)
                return item;
            for (const auto &[mk, mp] : more)
                if (mk == k)
                    return mp;
            return nullptr;
        }
        // Takes the item out; true when none is left.
        bool remove(const T *p)
        {
            if (item == p) {
                if (more.isEmpty())
                    return true;
                key = more.first().first;
                item = more.first().second;
                more.removeFirst();
                return false;
            }
            more.removeIf([&](const auto &m) { return m.second == p; });
            return false;
        }
    };

    QList<Entry> items_;
    QHash<QString, Slot> byFold_; // folded key -> the items whose keys fold so
};
