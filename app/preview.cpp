// "Просмотр": the selected object cut out as the export cuts it, shown over
// white in a modal window.
#include "app/app.h"
#include "app/export_files.h"
#include "app/pictures.h"
#include "core/crop.h"

void App::preview()
{
    if (selected < 0 || selected >= static_cast<int32_t>(teeth.size())) return;
    const qln::Tooth& tooth = teeth[selected];
    if (qln::isEmpty(tooth)) return;
    const int margin = qln::clampMargin(number(controlId::margin));
    qln::Image picture = qln::crop(image, tooth, margin, false, {255, 255, 255});
    if (picture.width <= 0 || picture.height <= 0) return;
    // The preview's size at 96 DPI, drawn as large as it looks there.
    const qln::Size size = scaled(qln::previewSize(picture.width, picture.height));
    qln::compositeOverWhite(picture);
    previewWindow("Просмотр", picture, size);
}
