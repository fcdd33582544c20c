// How the tools' windows draw a list of profiles: an item is image 2 of the small
// images, then the profile's name in bold, its number, a red note when its
// identity was not read, and a description in grey; after the check box when the
// list has check boxes; the full description as the item's tooltip.
// ProfilItemRuns gives those runs of text; TProfilListDelegate paints them.
// GUI thread only; the delegate belongs to its list.
#pragma once

#include <QList>
#include <QListWidget>
#include <QString>
#include <QStyledItemDelegate>
#include <functional>

class TPellBaseDBProfil;

// One run of text of a profile-list item.
struct TProfilItemRun {
  QString Text;
  bool Bold = false;
  enum TColor { Normal, Grey, Red } Color = Normal;
};
// The runs of a profile's item: the name in bold, "  (number)" when above 0, for a
// profile whose identity was not read (unless ShowClosed is false) "  " and the
// closed-profile text in red, then "  " and Description in grey when there is one.
QList<TProfilItemRun> ProfilItemRuns(const TPellBaseDBProfil& profil, bool showClosed,
                                     const QString& description = QString());

// The profile an item's object data stands for; null for an item that is none.
using TProfilOfItem = std::function<const TPellBaseDBProfil*(const QVariant& data)>;
// The grey description of a profile's item.
using TProfilDescription = std::function<QString(const TPellBaseDBProfil& profil)>;

// Paints List's items as profiles. A list whose property "Tag" is not 0 never
// shows a profile as closed; so does a list with a Description.
class TProfilListDelegate : public QStyledItemDelegate {
 public:
  TProfilListDelegate(QListWidget* list, TProfilOfItem profilOf, TProfilDescription description = {});

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

 private:
  bool showClosed() const;

  QListWidget* list_;
  TProfilOfItem profilOf_;
  TProfilDescription description_;
};
