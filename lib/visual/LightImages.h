// TDM_LightImages: the shared image lists of the windows.
//
// IL_16x16 holds the small images (list items, menus), IL_Speed32x16 the images
// of speed buttons. Created on the first DM_LightImages() call, after the
// QApplication, and freed when the program ends. GUI thread only.
#pragma once

#include <QIcon>
#include <QList>

class TDM_LightImages {
 public:
  TDM_LightImages();
  // Index 0 folder, 1 file, 2 profile (database), 3 information, 4 warning,
  // 5 error, 6 run, 7 stop, 8 settings, 9 log.
  QIcon Image16(int index) const;

  QList<QIcon> IL_16x16;
  QList<QIcon> IL_Speed32x16;
};

TDM_LightImages& DM_LightImages();
