// PictureItem: what the items that show a stream of pictures share: the newest picture, drawn
// through the scene graph as one texture, scaled to fit the item with its aspect kept (the rest
// stays clear). A subclass writes picture() (in place, or a new one) and calls pictureChanged().
//
// Threads: the QML engine's (GUI) thread; the picture goes to the render thread in
// updatePaintNode, when the GUI thread is blocked.
#pragma once

#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGSimpleTextureNode>

class PictureItem : public QQuickItem {
protected:
    explicit PictureItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

    QImage& picture() { return picture_; }
    // The picture changed (or became null): it goes to the screen at the window's next frame.
    void pictureChanged()
    {
        newPicture_ = true;
        update();
    }

    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override
    {
        auto* node = static_cast<QSGSimpleTextureNode*>(old);
        if (picture_.isNull() || width() <= 0 || height() <= 0) {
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
        // Fitted with its aspect kept, centred.
        const QSizeF fitted = QSizeF(picture_.size()).scaled(size(), Qt::KeepAspectRatio);
        node->setRect(QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted));
        return node;
    }

private:
    QImage picture_;
    bool newPicture_ = false;
};
