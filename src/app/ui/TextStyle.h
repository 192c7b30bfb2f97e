/*
 * Gives QML a singleton of fixed text sizes in logical pixels, with one integer field per style
 * exposed as a constant property.
 */
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace murmurix::ui {

/// Text sizes of the screens' text styles, in logical pixels: `font.pixelSize: TextStyle.body`.
class TextStyle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int largeTitle MEMBER largeTitle CONSTANT)
    Q_PROPERTY(int title1 MEMBER title1 CONSTANT)
    Q_PROPERTY(int title2 MEMBER title2 CONSTANT)
    Q_PROPERTY(int title3 MEMBER title3 CONSTANT)
    Q_PROPERTY(int headline MEMBER headline CONSTANT)
    Q_PROPERTY(int body MEMBER body CONSTANT)
    Q_PROPERTY(int callout MEMBER callout CONSTANT)
    Q_PROPERTY(int subheadline MEMBER subheadline CONSTANT)
    Q_PROPERTY(int footnote MEMBER footnote CONSTANT)
    Q_PROPERTY(int caption MEMBER caption CONSTANT)

public:
    using QObject::QObject;

    // The properties are CONSTANT, so QML reads each value once; changing a field at run time does
    // not update text already bound to it.
    int largeTitle = 26;
    int title1 = 22;
    int title2 = 17;
    int title3 = 15;
    int headline = 13; // bold
    int body = 13;
    int callout = 12;
    int subheadline = 11;
    int footnote = 10;
    int caption = 10;
};

} // namespace murmurix::ui
