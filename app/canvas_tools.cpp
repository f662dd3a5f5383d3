// Mouse input on the canvas turned into edits: selecting, the rubber band of
// the rectangle tool, polygon vertices, brush strokes and panning.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "app/app.h"
#include "segment/mask_edit.h"

namespace {

int32_t truncToInt(double value)
{
    if (std::isnan(value)) return 0;
    if (value <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (value >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

}  // namespace

qln::Point App::imagePoint(int32_t x, int32_t y) const
{
    const int32_t px = truncToInt((x - offsetX) / zoom);
    const int32_t py = truncToInt((y - offsetY) / zoom);
    return {std::clamp(px, 0, std::max(image.width, 1) - 1), std::clamp(py, 0, std::max(image.height, 1) - 1)};
}

std::string App::text(qln::Handle control) const { return shell.text(control); }

qln::Rect App::dragRectangle(qln::Point start, qln::Point end)
{
    return {std::min(start.x, end.x), std::min(start.y, end.y), std::abs(end.x - start.x) + 1,
            std::abs(end.y - start.y) + 1};
}

void App::click(int32_t x, int32_t y, bool shift)
{
    // The canvas takes the focus even when nothing else happens, so that the
    // wheel and Delete act on it afterwards.
    shell.setFocus(canvas);
    if (!hasPhoto()) return;
    if (!(offsetX <= x && x < offsetX + image.width * zoom && offsetY <= y &&
          y < offsetY + image.height * zoom))
        return;
    const qln::Point p = imagePoint(x, y);
    const bool hasSelection = selected >= 0 && selected < static_cast<int32_t>(teeth.size());
    switch (tool) {
    case Tool::Select:
        for (int32_t index = static_cast<int32_t>(teeth.size()) - 1; index >= 0; --index) {
            if (qln::contains(teeth[index], p.x, p.y)) {
                selected = index;
                update();
                break;
            }
        }
        break;
    case Tool::Rectangle:
        replaceSelected = hasSelection && shift;
        dragStart = dragLast = p;
        dragging = true;
        shell.captureMouse(canvas);
        break;
    case Tool::Polygon:
        vertices.push_back(p);
        shell.invalidate(canvas);
        break;
    case Tool::BrushAdd:
    case Tool::BrushErase:
        if (!hasSelection) return;
        history();  // the whole stroke is one undo step
        dragStart = dragLast = p;
        dragging = true;
        shell.captureMouse(canvas);
        brushAt(p);
        break;
    }
}

void App::mouseMove(int32_t x, int32_t y, qln::HeldButtons held)
{
    // A gesture whose button is up without its release having come here (it
    // went to a dialog or to another program) ends at this move instead of
    // going on with no button pressed.
    if (panning && !(panWithMiddle ? held.middle : held.left)) endPan(x, y);
    if (dragging && !held.left) endDrag(false);
    if (panning) {
        offsetX += x - dragLast.x;
        offsetY += y - dragLast.y;
        dragLast = {x, y};
        shell.invalidate(canvas);
        return;
    }
    if (!dragging) return;
    const qln::Point q = imagePoint(x, y);
    if (tool == Tool::Rectangle) {
        dragLast = q;
        shell.invalidate(canvas);
        return;
    }
    const int32_t dx = q.x - dragLast.x;
    const int32_t dy = q.y - dragLast.y;
    const int32_t m = std::max(std::abs(dx), std::abs(dy));
    int32_t step = number(controlId::radius) / 2;
    if (step < 2) step = 1;
    const int32_t n = std::max(m / step, 1);
    const qln::Point from = dragLast;
    for (int32_t k = 1; k <= n; ++k) {
        // 64-bit products: a drag across a huge photo cannot overflow.
        const auto along = [&](int32_t start, int32_t delta) {
            return static_cast<int32_t>(start + static_cast<int64_t>(delta) * k / n);
        };
        brushAt({along(from.x, dx), along(from.y, dy)});
    }
    dragLast = q;
}

void App::endPan(int32_t x, int32_t y)
{
    if (!panning) return;
    panning = false;
    if (dragging) {
        // A pan taken during a drag held its canvas position in dragLast: the
        // drag goes on from the image point now under the cursor, and keeps
        // the capture its button still needs.
        dragLast = imagePoint(x, y);
        shell.invalidate(canvas);
        return;
    }
    shell.releaseMouse();
}

void App::mouseUp(int32_t x, int32_t y)
{
    if (panning) {
        endPan(x, y);
        return;
    }
    if (!dragging) return;
    dragging = false;
    shell.releaseMouse();
    if (tool == Tool::Rectangle) {
        selectRectangle(dragRectangle(dragStart, imagePoint(x, y)));
        return;
    }
    if (selected >= 0 && selected < static_cast<int32_t>(teeth.size())) {
        qln::trim(teeth[selected]);
        update();
    }
}

void App::brushAt(qln::Point p)
{
    if (selected < 0 || selected >= static_cast<int32_t>(teeth.size())) return;
    int32_t r = number(controlId::radius);
    if (r < 2) r = 1;
    if (r > 300) r = 300;
    qln::brush(teeth[selected], p, r, tool == Tool::BrushAdd, image.width, image.height);
    shell.invalidate(canvas);
}

void App::finish()
{
    if (vertices.size() >= 3) addTooth(qln::polygon(vertices, image.width, image.height));
    vertices.clear();
    shell.invalidate(canvas);
}

void App::endDrag(bool keepNewObjectBand)
{
    if (!dragging) return;
    const bool brushing = tool == Tool::BrushAdd || tool == Tool::BrushErase;
    if (!brushing && keepNewObjectBand && !replaceSelected) return;
    dragging = false;
    if (brushing && selected >= 0 && selected < static_cast<int32_t>(teeth.size())) qln::trim(teeth[selected]);
    // A pan taken during the drag keeps the capture until its own release.
    if (!panning) shell.releaseMouse();
    shell.invalidate(canvas);
}

void App::endGestures(bool releaseCapture)
{
    if (!dragging && !panning) return;
    const bool brushing = tool == Tool::BrushAdd || tool == Tool::BrushErase;
    if (dragging && brushing && selected >= 0 && selected < static_cast<int32_t>(teeth.size()))
        qln::trim(teeth[selected]);
    dragging = false;
    panning = false;
    if (releaseCapture) shell.releaseMouse();
    shell.invalidate(canvas);
}

void App::setTool(Tool chosen, const std::string& hint)
{
    vertices.clear();
    tool = chosen;
    status(hint);
    shell.invalidate(canvas);
}
