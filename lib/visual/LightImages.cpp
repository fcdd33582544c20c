/*
 * Fills both shared image lists with the same ten standard icons of the application's style, in
 * one order that fixes their indexes, and builds that single instance on the first
 * DM_LightImages() call.
 */
#include "LightImages.h"

#include <QApplication>
#include <QStyle>
#include <memory>

TDM_LightImages::TDM_LightImages() {
  QStyle* s = QApplication::style();
  const QStyle::StandardPixmap images[] = {
      QStyle::SP_DirIcon,          QStyle::SP_FileIcon,           QStyle::SP_DriveHDIcon,
      QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxCritical,
      QStyle::SP_MediaPlay,        QStyle::SP_MediaStop,          QStyle::SP_FileDialogDetailedView,
      QStyle::SP_FileDialogContentsView,
  };
  for (auto sp : images) {
    const QIcon icon = s->standardIcon(sp);
    IL_16x16 << icon;
    IL_Speed32x16 << icon;
  }
}

// QList::value gives a null QIcon for an index outside the list, so a bad index shows no image
// instead of failing.
QIcon TDM_LightImages::Image16(int index) const { return IL_16x16.value(index); }

TDM_LightImages& DM_LightImages() {
  static std::unique_ptr<TDM_LightImages> images;
  if (!images) images = std::make_unique<TDM_LightImages>();
  return *images;
}
