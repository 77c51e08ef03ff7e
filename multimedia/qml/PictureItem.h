// PictureItem: what the items that show a stream of pictures share: the newest picture, drawn
// through the scene graph as one texture, in its display shape (the picture's own size, or the
// aspect its source gives, for pictures whose pixels are not square) and placed in the item by a
// fill mode: stretched over the item, fitted with its shape kept (the rest stays clear), or
// filling the item with its shape kept (cropped at the sides that stand out). A subclass writes
// picture() (in place, or a new one) and calls pictureChanged().
//
// Threads: the QML engine's (GUI) thread; the picture goes to the render thread in
// updatePaintNode, when the GUI thread is blocked.
#pragma once

#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGSimpleTextureNode>

class PictureItem : public QQuickItem {
public:
    // Where a picture of `picture` pixels, shown as `display` (its width by its height in the
    // display's shape), goes in an item of `item` by `mode`: `content` in item coordinates (larger
    // than the item when cropped), `shown` the part of it inside the item and `texture` the
    // picture's pixels shown there.
    struct Placement {
        QRectF content, shown, texture;
    };
    static Placement place(QSizeF item, QSize picture, QSizeF display, Qt::AspectRatioMode mode)
    {
        Placement p;
        if (picture.isEmpty() || display.isEmpty() || item.isEmpty())
            return p;
        const QSizeF scaled = mode == Qt::IgnoreAspectRatio ? item : display.scaled(item, mode);
        p.content = QRectF(QPointF((item.width() - scaled.width()) / 2, (item.height() - scaled.height()) / 2), scaled);
        p.shown = p.content.intersected(QRectF(QPointF(0, 0), item));
        const double sx = picture.width() / p.content.width(), sy = picture.height() / p.content.height();
        p.texture = QRectF((p.shown.x() - p.content.x()) * sx, (p.shown.y() - p.content.y()) * sy,
                           p.shown.width() * sx, p.shown.height() * sy);
        return p;
    }

protected:
    explicit PictureItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

    QImage& picture() { return picture_; }
    // The picture changed (or became null): it goes to the screen at the window's next frame.
    void pictureChanged()
    {
        newPicture_ = true;
        placementChanged();
    }
    // The size the picture is shown in before it is fitted (its own size unless told otherwise).
    QSizeF displaySize() const { return display_.isEmpty() ? QSizeF(picture_.size()) : display_; }
    // An empty size shows the picture in its own size.
    void setDisplaySize(QSizeF display)
    {
        if (display == display_)
            return;
        display_ = display;
        placementChanged();
    }
    Qt::AspectRatioMode aspectMode() const { return mode_; }
    void setAspectMode(Qt::AspectRatioMode mode)
    {
        if (mode == mode_)
            return;
        mode_ = mode;
        placementChanged();
    }
    Placement placement() const { return place(size(), picture_.size(), displaySize(), mode_); }
    // Where the picture goes changed: the item draws again (a subclass may say more).
    virtual void placementChanged() { update(); }

    void geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) override
    {
        QQuickItem::geometryChanged(newGeometry, oldGeometry);
        if (newGeometry.size() != oldGeometry.size())
            placementChanged();
    }

    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override
    {
        auto* node = static_cast<QSGSimpleTextureNode*>(old);
        const Placement p = placement();
        if (picture_.isNull() || p.shown.isEmpty()) {
            delete node;
            return nullptr;
        }
        if (!node) {
            node = new QSGSimpleTextureNode;
            node->setOwnsTexture(true);
            node->setFiltering(QSGTexture::Linear);
            newPicture_ = true;
        }
        if (newPicture_) {
            node->setTexture(window()->createTextureFromImage(picture_));
            newPicture_ = false;
        }
        node->setRect(p.shown);
        node->setSourceRect(p.texture);
        return node;
    }

private:
    QImage picture_;
    QSizeF display_;
    Qt::AspectRatioMode mode_ = Qt::KeepAspectRatio;
    bool newPicture_ = false;
};
