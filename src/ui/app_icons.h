#pragma once
// The pictures the executable carries of its own: the application icon and
// the icons of the Load File and Set Rolling Code buttons. They are drawn
// once in code, so no image file has to travel with the program.
#include <QIcon>
#include <QPixmap>

namespace zisp::ui {

QPixmap AppIconPixmap(int size);
QIcon AppIcon();
QPixmap LoadFileIcon();     // 32 x 32: a folder with a chip
QPixmap RollingCodeIcon();  // 32 x 32: a counter

}  // namespace zisp::ui
