#pragma once

#include <QString>

// What the definition object needs of the database tree window.
class DbTreeSink {
public:
    virtual ~DbTreeSink() = default;

    // Removes every node and disables the edit and delete buttons.
    virtual void ResetDBTree() = 0;
    virtual void AddTreeRoot(const QString &Key, const QString &Text, int Image) = 0;
    // Relationship 4 makes the node a child of ParentKey; Image 0 means none.
    virtual void AddTreeBranch(const QString &ParentKey, int Relationship, const QString &Key, const QString &Text,
                               int Image) = 0;
    virtual void CollapseNode(const QString &Key) = 0;
    virtual int NodeCount() const = 0;
    virtual void SelectFirstNode() = 0;
    // Toolbar buttons 2 ("EditTable") and 3 ("DeleteTable").
    virtual void EnableEditButtons(bool enabled) = 0;
};

// Image indexes of the tree's image list.
namespace TreeImage {
constexpr int Table = 1;
constexpr int Property = 2;
constexpr int Field = 3;
constexpr int TableEdit = 4;
constexpr int TableDelete = 5;
constexpr int ViewRecords = 6;
constexpr int TableRemove = 7;
}

constexpr int tvwChild = 4;
