/*
 * Draws the items of a profile list as a 16-pixel image followed by a row of text runs, each with
 * its own weight and colour. ProfilItemRuns decides which runs a profile gets, and the delegate
 * paints them one after another. profilOf_ turns an item's stored object into a profile, and items
 * it cannot turn are painted the standard way. The hover tip comes from
 * TFM_Osprey::GetFullProfilDescription.
 */
#include "ProfilListDelegate.h"

#include <QAbstractItemView>
#include <QPainter>

#include "LightControls.h"
#include "LightImages.h"
#include "OspreyForm.h"
#include "PellDBEngines.h"

// Example: profile "Main" with number 7, not read and showClosed gives the runs "Main" in bold, "
// (7)", and the closed notice in red. A number of 0 or less adds no run.
QList<TProfilItemRun> ProfilItemRuns(const TPellBaseDBProfil& profil, bool showClosed, const QString& description) {
  QList<TProfilItemRun> runs{{profil.Name, true, TProfilItemRun::Normal}};
  if (profil.ProfilNum > 0) runs.append({QStringLiteral("  (%1)").arg(profil.ProfilNum), false, TProfilItemRun::Normal});
  if (!profil.SiteSetRead && showClosed)
    runs.append({QStringLiteral("  ") + OspreyTexts::_rDrawInfoClosedProfil, false, TProfilItemRun::Red});
  if (!description.isEmpty()) runs.append({QStringLiteral("  ") + description, false, TProfilItemRun::Grey});
  return runs;
}

TProfilListDelegate::TProfilListDelegate(QListWidget* list, TProfilOfItem profilOf, TProfilDescription description)
    : QStyledItemDelegate(list), list_(list), profilOf_(std::move(profilOf)), description_(std::move(description)) {}

// The closed notice appears only when no description function was given and the list's Tag is 0.
// With a description function it never appears.
bool TProfilListDelegate::showClosed() const { return !description_ && list_->property("Tag").toInt() == 0; }

void TProfilListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const TPellBaseDBProfil* profil = profilOf_(index.data(PlObjectRole));
  if (!profil) return QStyledItemDelegate::paint(painter, option, index);
  QStyleOptionViewItem opt(option);
  initStyleOption(&opt, index);
  // The style paints the background and selection with the text and icon removed, so only the runs
  // below draw the text.
  opt.text.clear();
  opt.icon = QIcon();
  list_->style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, list_);
  const bool selected = opt.state & QStyle::State_Selected;
  const bool closed = !profil->SiteSetRead && showClosed();
  const QRect r = opt.rect;
  // The image two pixels in, the text at 20; with a check box both move past it.
  int left = r.left() + 2;
  int x = r.left() + 20;
  // With a check box, the image starts 4 pixels past the indicator. For example, a check right
  // edge of 18 puts the image at 22 and the text at 42.
  if (opt.features & QStyleOptionViewItem::HasCheckIndicator) {
    const QRect check = list_->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, list_);
    left = std::max(check.right() + 4, left);
    x = left + 20;
  }
  DM_LightImages().Image16(2).paint(painter, QRect(left, r.top() + (r.height() - 16) / 2, 16, 16));
  painter->save();
  const QString description = description_ ? description_(*profil) : QString();
  for (const TProfilItemRun& run : ProfilItemRuns(*profil, showClosed(), description)) {
    QFont f = opt.font;
    f.setBold(run.Bold);
    painter->setFont(f);
    QColor c = opt.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    if (!selected && run.Color == TProfilItemRun::Red) c = Qt::red;
    // On a closed profile, the normal runs are greyed too. A selected item uses the highlighted
    // text colour for every run.
    if (!selected && (run.Color == TProfilItemRun::Grey || (closed && run.Color == TProfilItemRun::Normal)))
      c = opt.palette.color(QPalette::Disabled, QPalette::Text);
    painter->setPen(c);
    // Each run is elided to the width still left, but x advances by the run's full width. Later
    // runs may therefore get a width of 0.
    const QRect text(x, r.top(), std::max(0, r.right() - x), r.height());
    painter->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, QFontMetrics(f).elidedText(run.Text, Qt::ElideRight, text.width()));
    x += QFontMetrics(f).horizontalAdvance(run.Text);
  }
  painter->restore();
}

QSize TProfilListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // Room for the 16-pixel image with a pixel above and below, so neighbouring images never touch.
  QSize size = QStyledItemDelegate::sizeHint(option, index);
  size.setHeight(std::max(size.height(), 18));
  return size;
}

bool TProfilListDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
  if (const TPellBaseDBProfil* profil = profilOf_(index.data(PlObjectRole)))
    view->setToolTip(TFM_Osprey::GetFullProfilDescription(*profil));
  return QStyledItemDelegate::helpEvent(event, view, option, index);
}
