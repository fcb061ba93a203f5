#include "smarttree/header.h"

#include "smarttree/core.h"

namespace quellix {

TVTHeader::TVTHeader(TBaseVirtualTree* tree)
    : m_tree(tree)
{
    m_height = tree ? tree->ScaledPixels(25) : 25;
}

TVTHeader::~TVTHeader() = default;

void TVTHeader::SetOptions(TVTHeaderOptions value)
{
    if (value == m_options)
        return;
    const bool visibilityChanged = (value ^ m_options).testFlag(hoVisible);
    m_options = value;
    if (visibilityChanged && m_tree)
        m_tree->HeaderVisibilityChanged();
}

void TVTHeader::SetHeight(int value)
{
    if (value == m_height)
        return;
    m_height = value;
    if (m_tree && m_options.testFlag(hoVisible))
        m_tree->HeaderVisibilityChanged();
}

void TVTHeader::SetSortColumn(TColumnIndex value)
{
    if (value == m_sortColumn)
        return;
    m_sortColumn = value;
    if (m_tree && m_tree->TreeOptions().AutoOptions().testFlag(toAutoSort) && value >= 0)
        m_tree->SortTree(m_sortColumn, m_sortDirection, false);
}

void TVTHeader::SetSortDirection(TSortDirection value)
{
    if (value == m_sortDirection)
        return;
    m_sortDirection = value;
    if (m_tree && m_tree->TreeOptions().AutoOptions().testFlag(toAutoSort) && m_sortColumn >= 0)
        m_tree->SortTree(m_sortColumn, m_sortDirection, false);
}

bool TVTHeader::IsValidColumn(TColumnIndex) const
{
    return false;
}

bool TVTHeader::GetColumnBounds(TColumnIndex, int& left, int& right) const
{
    left = right = 0;
    return false;
}

}  // namespace quellix
