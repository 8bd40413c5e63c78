/*
 * Keeps the item IDs in mItems, where the position is the row, and the reverse lookup in mRowOf.
 * Changes to the rows go through Qt's begin and end calls, so that the view and its selection
 * follow. Text is not stored: data turns a cell into an item and a property and asks the view,
 * which runs the client's callback.
 */
#include "databrowser/DataBrowserModel.h"

#include <algorithm>

#include "databrowser/DataBrowserView.h"

namespace tb::databrowser {

DataBrowserModel::DataBrowserModel(DataBrowserView* view, std::vector<DataBrowserColumn> columns)
    : QAbstractTableModel(view), mView(view), mColumns(std::move(columns)) {}

// A valid parent is a row, and rows have no children, so the tree view finds a single flat level.
int DataBrowserModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(mItems.size());
}

int DataBrowserModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(mColumns.size());
}

QVariant DataBrowserModel::data(const QModelIndex& index, int role) const {
  if ((role != Qt::DisplayRole && role != Qt::ToolTipRole) || !index.isValid() || index.row() >= rowCount() ||
      index.column() >= columnCount())
    return {};
  // The tip belongs to the item, so it is the same in every column. An empty answer becomes an
  // invalid QVariant, which tells Qt that there is no tip.
  if (role == Qt::ToolTipRole) {
    const QString tip = mView->AskText(ItemAt(index.row()), kTBDataBrowserItemToolTipProperty);
    return tip.isEmpty() ? QVariant() : QVariant(tip);
  }
  return mView->AskText(ItemAt(index.row()), mColumns[static_cast<size_t>(index.column())].property);
}

QVariant DataBrowserModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount()) return {};
  return mColumns[static_cast<size_t>(section)].title;
}

Qt::ItemFlags DataBrowserModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

// Qt wants the last row inclusive: 2 items added to 3 rows take rows 3 to 4. An empty list returns
// early, as its last row would come before its first.
void DataBrowserModel::Append(const std::vector<DataBrowserItemID>& items) {
  if (items.empty()) return;
  const int first = rowCount();
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(items.size()) - 1);
  for (DataBrowserItemID item : items) {
    mRowOf[item] = static_cast<int>(mItems.size());
    mItems.push_back(item);
  }
  endInsertRows();
}

// Sorted and without repeats, the rows can be grouped into runs.
void DataBrowserModel::Remove(const std::vector<DataBrowserItemID>& items) {
  std::vector<int> rows;
  for (DataBrowserItemID item : items)
    if (const int row = RowOf(item); row >= 0) rows.push_back(row);
  if (rows.empty()) return;
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // From the bottom up, one run of neighbouring rows at a time, and one reindexing at the end.
  size_t end = rows.size();
  // For rows 1, 2 and 5, row 5 goes first and then 1 to 2 as one run. Working upwards keeps the
  // smaller row numbers valid.
  while (end > 0) {
    size_t begin = end - 1;
    while (begin > 0 && rows[begin - 1] == rows[begin] - 1) --begin;
    const int first = rows[begin];
    const int last = rows[end - 1];
    beginRemoveRows(QModelIndex(), first, last);
    mItems.erase(mItems.begin() + first, mItems.begin() + last + 1);
    endRemoveRows();
    end = begin;
  }
  // Rows under a removed one have moved up: with 1, 2 and 5 gone from six, old rows 3 and 4 are
  // now 1 and 2.
  Reindex();
}

// A reset makes Qt clear the selection without selectionChanged, so no deselect notifications come
// from here.
void DataBrowserModel::RemoveAll() {
  beginResetModel();
  mItems.clear();
  mRowOf.clear();
  endResetModel();
}

int DataBrowserModel::RowOf(DataBrowserItemID item) const {
  auto found = mRowOf.find(item);
  return found == mRowOf.end() ? -1 : found->second;
}

int DataBrowserModel::ColumnOf(DataBrowserPropertyID property) const {
  for (size_t i = 0; i < mColumns.size(); ++i)
    if (mColumns[i].property == property) return static_cast<int>(i);
  return -1;
}

// Without rows or columns there is no valid index to report. Items that are absent are skipped.
void DataBrowserModel::Refresh(const std::vector<DataBrowserItemID>& items) {
  if (mItems.empty() || mColumns.empty()) return;
  const int lastColumn = columnCount() - 1;
  if (items.empty()) {
    emit dataChanged(index(0, 0), index(rowCount() - 1, lastColumn), {Qt::DisplayRole});
    return;
  }
  for (DataBrowserItemID item : items) {
    const int row = RowOf(item);
    if (row >= 0) emit dataChanged(index(row, 0), index(row, lastColumn), {Qt::DisplayRole});
  }
}

void DataBrowserModel::Reindex() {
  mRowOf.clear();
  for (size_t i = 0; i < mItems.size(); ++i) mRowOf[mItems[i]] = static_cast<int>(i);
}

}  // namespace tb::databrowser
