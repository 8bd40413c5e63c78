// The rows of a data browser: item IDs in the order they were added, at the top level. The
// cells hold no data: each is asked for through the view's item-data callback.
#pragma once

#include <QAbstractTableModel>
#include <unordered_map>
#include <vector>

#include "databrowser/DataBrowserColumn.h"

namespace tb::databrowser {

class DataBrowserView;

class DataBrowserModel : public QAbstractTableModel {
 public:
  DataBrowserModel(DataBrowserView* view, std::vector<DataBrowserColumn> columns);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Appends the items, in this order; the caller has checked that none is present.
  void Append(const std::vector<DataBrowserItemID>& items);
  // Removes the items that are present.
  void Remove(const std::vector<DataBrowserItemID>& items);
  void RemoveAll();
  bool Contains(DataBrowserItemID item) const { return mRowOf.count(item) != 0; }
  int RowOf(DataBrowserItemID item) const;  // -1 when absent
  DataBrowserItemID ItemAt(int row) const { return mItems.at(static_cast<size_t>(row)); }
  int ColumnOf(DataBrowserPropertyID property) const;  // -1 when absent
  const std::vector<DataBrowserColumn>& Columns() const { return mColumns; }
  // Redraws the cells of the items (all when items is empty).
  void Refresh(const std::vector<DataBrowserItemID>& items);

 private:
  void Reindex();

  DataBrowserView* mView;
  std::vector<DataBrowserColumn> mColumns;
  std::vector<DataBrowserItemID> mItems;
  std::unordered_map<DataBrowserItemID, int> mRowOf;
};

}  // namespace tb::databrowser
