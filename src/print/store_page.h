#pragma once

#include "image/image_store.h"
#include "print/shade_table.h"
#include "print/shaded_page.h"

namespace pixtone {

// The default page: store column x is the page's column x, and store row y its cell
// cellsAcross - 1 - y along the line, in its colour's shade; so the image comes out turned a
// quarter turn clockwise, and with 5 by 6 cells rows 400 to 479 are not printed. Positions that
// no image wrote are paper. The store does not change while the page lives.
class StorePage final : public ShadedPage {
public:
    StorePage(const ImageStore& store, const ShadeTable& shades, const PageFormat& format);

    const PageFormat& format() const override { return format_; }
    // Columns from anyWritten_ on are not written in any printed row.
    ColumnSpan inkedColumns() const override { return {0, anyWritten_}; }
    void lookUpShades(int column, ColumnShades& shades) const override;

private:
    const ImageStore& store_;
    const ShadeTable& shades_;
    PageFormat format_;
    int rows_;  // the printed rows
    // Of the printed rows, the columns left of allWritten_ are written in every one and those
    // from anyWritten_ on in none: only the columns between are looked at row by row.
    int allWritten_ = 0;
    int anyWritten_ = 0;
};

}  // namespace pixtone
