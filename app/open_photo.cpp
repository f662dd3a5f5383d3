// Opening photos from the dialog, by drag and drop or from the demo set; the
// demo thumbnails and the demo picker's items; the reference outlines.
#include <exception>
#include <string>
#include <system_error>

#include "app/annotations.h"
#include "app/app.h"
#include "app/pictures.h"
#include "core/image_io.h"

namespace {

// The demo photos are decoded for their thumbnails (at most 112 x 64 at 96 DPI)
// with both sides kept at least this long (at 96 DPI).
constexpr int32_t thumbnailDecodeSide = 112;

}  // namespace

void App::load(const std::filesystem::path& path, int32_t index)
{
    if (dirty) {
        const qln::Answer answer = messageBox("Есть несохраненные изменения. Продолжить?", caption,
                                                    qln::Icon::Warning, qln::Buttons::YesNo);
        if (answer != qln::Answer::Yes) {
            // The user may have picked this photo in the demo picker: it goes
            // back to naming the photo that stays.
            shell.setSelection(control(controlId::demoPicker), demoIndex);
            return;
        }
    }
    try {
        // Until the photo has decoded, nothing of the current state changes.
        qln::Image photo = qln::readImage(path);
        ++generation;  // a recognition still running for the old photo is dropped on arrival
        image = std::move(photo);
        teeth.clear();
        undo.clear();
        redo.clear();
        selected = -1;
        nextId = 1;
        dirty = false;
        vertices.clear();
        reference.clear();
        demoIndex = index;
        showReference = false;
        for (const int32_t box : {controlId::reference, controlId::brighten, controlId::hardTooth})
            shell.setCheck(control(box), qln::CheckState::Unchecked);
        if (index < 0) {
            shell.setSelection(control(controlId::demoPicker), -1);
        } else {
            reference = qln::readOutlineFile(baseDir / "demo" / "annotations" / qln::demoAnnotationName(index + 1),
                                             image.width, image.height)
                            .outlines;
            shell.setSelection(control(controlId::demoPicker), index);
        }
        fitPhoto();
        update();
    } catch (const std::exception&) {
        messageBox(
                         "Не удалось открыть снимок. Допустимы JPG/PNG до 24 Мп (x86) или 48 Мп (x64). "
                         "Проверьте файл и память.",
                         caption, qln::Icon::Error, qln::Buttons::Ok);
        shell.setSelection(control(controlId::demoPicker), demoIndex);
    }
}

void App::open()
{
    const std::optional<std::filesystem::path> chosen =
        openFileDialog({{"Фотографии (*.jpg;*.jpeg;*.png)", "*.jpg;*.jpeg;*.png"}, {"Все файлы", "*.*"}});
    if (chosen) load(*chosen, -1);
}

void App::demo(int32_t index)
{
    // An index outside 0 to 9 has to stop here: load would take a negative one for a photo outside
    // the demo set.
    if (index < 0 || index > 9) return;
    load(baseDir / "demo" / "images" / qln::demoImageName(index + 1), index);
}

bool App::makeThumbnails()
{
    std::error_code error;
    const bool available =
        std::filesystem::exists(std::filesystem::symlink_status(baseDir / "demo" / "manifest.json", error));
    thumbnails.clear();
    if (available) {
        const qln::Size box = scaled(qln::thumbnailBox);
        for (int number = 1; number <= 10; ++number) {
            try {
                // Decoded reduced (a 34 MP photo by 8): only its thumbnail is wanted.
                const qln::ReducedImage photo = qln::readImageReduced(
                    baseDir / "demo" / "images" / qln::demoImageName(number), scaled(thumbnailDecodeSide));
                thumbnails.push_back(qln::thumbnail(photo.image, photo.width, photo.height, box));
            } catch (...) {
                // The index must keep matching the demo number.
                thumbnails.push_back(qln::Image{});
            }
        }
    }
    return available;
}

void App::buildThumbnails()
{
    const bool available = makeThumbnails();
    const qln::Handle picker = control(controlId::demoPicker);
    shell.setItemHeight(picker, true, scaled(demoFieldHeight));
    shell.setItemHeight(picker, false, scaled(demoRowHeight));
    shell.setListWidth(picker, scaled(demoListWidth));
    for (const int32_t id : {controlId::demoPicker, controlId::previousDemo, controlId::nextDemo})
        shell.enable(control(id), available);
    update();
}

void App::drawDemo(const qln::DemoItem& item)
{
    if (!item.surface) return;
    qln::ItemSurface& surface = *item.surface;
    surface.fillItem(item.area, item.selected);
    if (item.index < 0) {
        surface.itemText(item.area, "Демо-фотографии", item.selected, true);
        return;
    }
    const std::string text = "Демо " + std::to_string(item.index + 1) + "/10";
    if (item.inField) {
        surface.itemText(item.area, text, item.selected, true);
        return;
    }
    qln::Rect area = item.area;
    if (item.index < static_cast<int32_t>(thumbnails.size())) {
        const qln::Image& small = thumbnails[item.index];
        if (small.width > 0 && small.height > 0) {
            // The text's column begins past the thumbnail's box.
            const int32_t column = scaled(2) + scaled(qln::thumbnailBox.width);
            surface.picture(area.x + scaled(2), area.y + scaled(1), small);
            area.x += column;
            area.width -= column;
        }
    }
    surface.itemText(area, text, item.selected, false);
}
