/*
 * Keeps a tree of Qt widgets in step with the frame held in the window state, and turns Qt events
 * into input recorded there. Input methods record first and then, as a rule, call input_arrived.
 * reconcile applies a frame in a fixed order: freed widgets go, nodes are created or updated,
 * layouts are reordered, shortcuts bound, overlays placed and menus opened. elements_ finds a
 * widget by slot and ids_ finds the id of a widget, so both must change together. An
 * application-wide event filter supplies keys, presses and drags, and Surface wraps it all for
 * callers.
 */
#include <QApplication>
#include <QCloseEvent>
#include <QDrag>
#include <QDropEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QStyleFactory>
#include <QVBoxLayout>

#include <fmt/format.h>
#include <cstdio>
#include <cstring>

#include "buttons.hpp"
#include "choices.hpp"
#include "convert.hpp"
#include "display.hpp"
#include "fields.hpp"
#include "graph_canvas.hpp"
#include "markdown.hpp"
#include "menus.hpp"
#include "paint.hpp"
#include "surface_impl.hpp"
#include "tovarn/ui/actions.hpp"

namespace tovarn::ui::qt {

// ---- the top-level window

class WindowWidget : public QWidget {
 public:
  explicit WindowWidget(SurfaceImpl* surface) : surface_(surface) {}

 protected:
  // A true result from close_requested keeps the window open; false lets Qt close it. Closing
  // hides the window but does not delete it, since the constructor turns WA_DeleteOnClose off.
  void closeEvent(QCloseEvent* e) override {
    if (surface_->close_requested())
      e->ignore();
    else
      e->accept();
  }
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    surface_->state().set_size(static_cast<float>(width()), static_cast<float>(height()));
    // Overlays sit in no layout, so nothing else would make them follow the window's new size.
    surface_->place_overlays();
  }
  void showEvent(QShowEvent* e) override {
    QWidget::showEvent(e);
    surface_->place_overlays();  // popups at carets laid out only now
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. They are not reported as the window being shown.
    if (!e->spontaneous()) surface_->shown();
  }

 private:
  SurfaceImpl* surface_;
};

namespace {

QPalette palette_for(const Theme& t) {
  QPalette p;
  auto c = [&](Role r) { return to_qcolor(t.color(r)); };
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::Window, c(Role::WindowBackground));
    p.setColor(group, QPalette::WindowText, c(Role::Text));
    p.setColor(group, QPalette::Base, c(Role::Inset));
    p.setColor(group, QPalette::AlternateBase, c(Role::Card));
    p.setColor(group, QPalette::Text, c(Role::Text));
    p.setColor(group, QPalette::Button, c(Role::Surface));
    p.setColor(group, QPalette::ButtonText, c(Role::Text));
    p.setColor(group, QPalette::Highlight, c(Role::Accent));
    p.setColor(group, QPalette::HighlightedText, c(Role::OnAccent));
    p.setColor(group, QPalette::PlaceholderText, c(Role::Muted));
    p.setColor(group, QPalette::ToolTipBase, c(Role::Surface));
    p.setColor(group, QPalette::ToolTipText, c(Role::Text));
    p.setColor(group, QPalette::Mid, c(Role::Border));
    p.setColor(group, QPalette::Dark, c(Role::Border));
    p.setColor(group, QPalette::Light, c(Role::Surface));
  }
  // Has to follow the loop above, which gave the Disabled group the normal text colour too.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, c(Role::Muted));
  return p;
}

// Gives the alignment across the parent's direction. Rows and buttons run sideways, so their cross
// direction is vertical: Align::End is the bottom in a Row but the right edge in a Column. An
// empty result lets the child fill its cell.
Qt::Alignment cross(Kind parent, Align a) {
  const bool column = parent != Kind::Row && parent != Kind::Button;
  switch (a) {
    case Align::Auto:
    case Align::Stretch:
      return {};
    case Align::Start:
      return column ? Qt::AlignLeft : Qt::AlignTop;
    case Align::Center:
      return column ? Qt::AlignHCenter : Qt::AlignVCenter;
    case Align::End:
      return column ? Qt::AlignRight : Qt::AlignBottom;
  }
  return {};
}

// Fixed sizes set both the minimum and the maximum, so the other branches write both bounds again.
// Otherwise a widget that goes from a pixel width to an automatic one would keep its old fixed
// width. A percentage just makes the widget expand; the figure itself is not used here.
void apply_sizes(QWidget* w, const Style& s) {
  auto size = [](const Dim& d) { return static_cast<int>(d.value); };
  QSizePolicy policy = w->sizePolicy();
  if (s.width.unit == Dim::Unit::Px)
    w->setFixedWidth(size(s.width));
  else {
    w->setMinimumWidth(s.min_width.unit == Dim::Unit::Px ? size(s.min_width) : 0);
    w->setMaximumWidth(s.max_width.unit == Dim::Unit::Px ? size(s.max_width) : QWIDGETSIZE_MAX);
  }
  if (s.height.unit == Dim::Unit::Px)
    w->setFixedHeight(size(s.height));
  else {
    w->setMinimumHeight(s.min_height.unit == Dim::Unit::Px ? size(s.min_height) : 0);
    w->setMaximumHeight(s.max_height.unit == Dim::Unit::Px ? size(s.max_height) : QWIDGETSIZE_MAX);
  }
  if (s.width.unit == Dim::Unit::Percent) policy.setHorizontalPolicy(QSizePolicy::Expanding);
  if (s.height.unit == Dim::Unit::Percent) policy.setVerticalPolicy(QSizePolicy::Expanding);
  // With the Minimum policy the size hint is the least width the layout may give, so the widget
  // can grow but is not squeezed.
  if (s.shrink == 0 && s.width.is_auto()) policy.setHorizontalPolicy(QSizePolicy::Minimum);
  w->setSizePolicy(policy);
}

}  // namespace

// Needs an existing QApplication. Style and font are set on the first call and stay as they are,
// even if a later theme has another font size; the palette is replaced on each call.
void prepare_application(const Theme& theme) {
  static bool done = false;
  if (!done) {
    done = true;
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(static_cast<int>(theme.font_size));
    QApplication::setFont(font);
  }
  QApplication::setPalette(palette_for(theme));
}

// ---- surface

SurfaceImpl::SurfaceImpl(const WindowOptions& options)
    : top_(new WindowWidget(this)), root_(nullptr) {
  // The destructor deletes top_, so closing the window must not do it first.
  top_->setAttribute(Qt::WA_DeleteOnClose, false);
  top_->setWindowTitle(QString::fromStdString(options.title));
  auto* layout = new QVBoxLayout(top_);
  layout->setContentsMargins(0, 0, 0, 0);
  root_ = new BoxWidget(Kind::Column, top_);
  layout->addWidget(root_);
  if (options.geometry) {
    top_->setGeometry(options.geometry->x, options.geometry->y, options.geometry->width,
                      options.geometry->height);
    if (options.geometry->maximized) top_->setWindowState(Qt::WindowMaximized);
  } else {
    top_->resize(options.width, options.height);
  }
  if (!options.icon.empty()) {
    const RgbaImage& i = options.icon;
    // The buffer has to match the stated size exactly, 4096 bytes for 32 by 32, or the icon is
    // skipped. Widening the width first keeps the product from overflowing 32 bits. The QImage
    // only borrows the pixels, hence the copy below.
    if (i.pixels->size() == std::size_t{i.width} * i.height * 4) {
      QImage image(i.pixels->data(), static_cast<int>(i.width), static_cast<int>(i.height),
                   static_cast<qsizetype>(i.width) * 4, QImage::Format_RGBA8888);
      top_->setWindowIcon(QIcon(QPixmap::fromImage(image.copy())));
    }
  }
  top_->setAutoFillBackground(true);
  top_->setPalette(palette_for(state_.theme()));
  theme_generation_ = state_.theme().generation;
  // The root is entered by hand as slot 0 with generation 1, and widget() finds it under exactly
  // that pair. Later widgets are entered by reconcile.
  elements_.resize(1);
  elements_[0] = {root_, Kind::Root, 1};
  ids_.insert(root_, state_.root());
  // Installed on the application, the filter sees events for objects of other windows as well,
  // which is why eventFilter compares against top_ before it acts.
  qApp->installEventFilter(this);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // Focus that goes to another window or to nothing is not recorded, so the state keeps the last
    // focused widget of this one.
    if (!now || now->window() != top_) return;
    state_.user_focus(id_of(now));
    input_arrived();
  });
}

// Deleting the widgets can still send events and move the focus. By then the filter is off and
// ids_ is empty, so id_of gives no id for a widget that is going away.
SurfaceImpl::~SurfaceImpl() {
  qApp->removeEventFilter(this);
  ids_.clear();
  delete top_;
}

void SurfaceImpl::click(WidgetId id, std::uint8_t button, Modifiers mods, float x, float y) {
  state_.user_click(id, button, mods, x, y);
  input_arrived();
}
void SurfaceImpl::text(WidgetId id, std::string_view text, Caret caret) {
  state_.user_text(id, text, caret);
  input_arrived();
}
void SurfaceImpl::secret_text(WidgetId id, base::SecretString text, Caret caret) {
  state_.user_secret_text(id, std::move(text), caret);
  input_arrived();
}
void SurfaceImpl::caret(WidgetId id, Caret caret) {
  // A caret move alone needs no frame, unless it opened or closed an editor's completion.
  const std::size_t before = state_.pending_events().size();
  // The number of pending events before and after the call shows whether it queued something.
  state_.user_caret(id, caret);
  if (state_.pending_events().size() != before) input_arrived();
}
void SurfaceImpl::link(WidgetId id, std::string_view destination) {
  state_.note_input(BootClock::now());
  state_.user_link(id, destination);
  input_arrived();
}
void SurfaceImpl::task(WidgetId id, std::uint32_t offset) {
  state_.note_input(BootClock::now());
  state_.user_task(id, offset);
  input_arrived();
}
void SurfaceImpl::toggle(WidgetId id, bool on) {
  state_.user_toggle(id, on);
  input_arrived();
}
void SurfaceImpl::choose(WidgetId id, std::uint32_t entry) {
  state_.user_choose(id, entry);
  input_arrived();
}
void SurfaceImpl::list_open(WidgetId id, bool open) {
  state_.user_list_open(id, open);
  // A closed list may have held back a change from the program: draw it now.
  if (!open) input_arrived();
}
void SurfaceImpl::value(WidgetId id, double value) {
  state_.user_value(id, value);
  input_arrived();
}
void SurfaceImpl::dismiss(WidgetId id) {
  state_.user_dismiss(id);
  input_arrived();
}

QWidget* SurfaceImpl::top() const {
  return top_;
}

// Slots are reused, and the generation tells their users apart: an id with slot 5 and generation 2
// gives null once slot 5 holds generation 3. Null is a normal answer for a stale id, so callers
// have to check for it.
QWidget* SurfaceImpl::widget(WidgetId id) const {
  if (id.slot >= elements_.size()) return nullptr;
  const Element& e = elements_[id.slot];
  return e.generation == id.generation ? e.widget.data() : nullptr;
}

// Climbs from w to the nearest widget that has an id, so an inner part such as a scroll area's
// content counts as the widget that owns it. The climb stops at top_, which gives an invalid id
// for the bare window.
WidgetId SurfaceImpl::id_of(QWidget* w) const {
  for (; w && w != top_; w = w->parentWidget()) {
    auto it = ids_.constFind(w);
    if (it != ids_.constEnd()) return *it;
  }
  return {};
}

// Null means the widget does not lay out child nodes in a box layout, and relayout then has
// nothing to do.
QBoxLayout* SurfaceImpl::child_layout(const Element& e) const {
  if (auto* b = dynamic_cast<BoxWidget*>(e.widget.data())) return b->box();
  if (auto* s = dynamic_cast<ScrollWidget*>(e.widget.data())) return s->content()->box();
  if (auto* b = dynamic_cast<ButtonWidget*>(e.widget.data())) return b->box();
  return nullptr;
}

// The children of a scroll widget belong to its content, not to the scroll widget itself. This has
// to agree with child_layout, which returns that same content's box.
QWidget* SurfaceImpl::child_parent(const Element& e) const {
  if (auto* s = dynamic_cast<ScrollWidget*>(e.widget.data())) return s->content();
  return e.widget.data();
}

// Makes the widget for a node but gives it no properties; reconcile registers it in elements_ and
// ids_ and then calls apply. Widgets that report input get this surface as their sink and need
// their id set before they can name themselves.
QWidget* SurfaceImpl::create(const Node& n, QWidget* parent) {
  switch (n.kind) {
    case Kind::Root:
      return root_;
    case Kind::Column:
    case Kind::Row:
      return new BoxWidget(n.kind, parent);
    case Kind::Scroll:
      return new ScrollWidget(parent);
    case Kind::Overlay: {
      // The parent is the window, wherever the node stands in the tree, so that the overlay can
      // cover all of it. It is shown here because relayout, which shows other new children, skips
      // overlays.
      auto* o = new BoxWidget(Kind::Column, top_);
      o->set_overlay(true);
      o->setGeometry(top_->rect());
      o->show();
      return o;
    }
    case Kind::Text:
      return new TextWidget(parent);
    case Kind::Button: {
      auto* b = new ButtonWidget(this, parent);
      b->set_id(n.id);
      return b;
    }
    case Kind::Icon:
    case Kind::Image:
      return new IconWidget(parent);
    case Kind::TextField: {
      auto* f = new LineEdit(this, parent);
      f->set_id(n.id);
      return f;
    }
    case Kind::TextArea: {
      auto* f = new TextArea(this, parent);
      f->set_id(n.id);
      return f;
    }
    case Kind::CheckBox:
    case Kind::Switch: {
      auto* t = new ToggleWidget(this, n.kind, parent);
      t->set_id(n.id);
      // Focus given to the toggle as a whole goes to the button inside it, which takes the keys.
      t->setFocusProxy(t->button());
      return t;
    }
    case Kind::Dropdown: {
      auto* c = new ChoiceWidget(this, parent);
      c->set_id(n.id);
      return c;
    }
    case Kind::Segmented: {
      auto* s = new SegmentedWidget(this, parent);
      s->set_id(n.id);
      return s;
    }
    case Kind::Slider: {
      auto* s = new SliderWidget(this, parent);
      s->set_id(n.id);
      return s;
    }
    case Kind::NumberField: {
      auto* f = new NumberWidget(this, parent);
      f->set_id(n.id);
      return f;
    }
    case Kind::Menu: {
      // Being a child of top_ also lets snapshot find the menu among the window's children.
      auto* m = new MenuWidget(this, top_);
      m->set_id(n.id);
      return m;
    }
    case Kind::MarkdownEditor: {
      auto* e = new MarkdownEditor(this, parent);
      e->set_id(n.id);
      return e;
    }
    case Kind::MarkdownPreview: {
      auto* p = new MarkdownPreview(this, parent);
      p->set_id(n.id);
      return p;
    }
    case Kind::CompletionPopup: {
      auto* p = new CompletionPopup(this, top_);
      p->set_id(n.id);
      return p;
    }
    case Kind::Graph: {
      auto* g = new GraphCanvas(this, parent);
      g->set_id(n.id);
      // A second list, so that reconcile can sync the canvases after each frame without searching
      // the tree. Entries whose canvas was deleted are dropped there.
      graphs_.emplace_back(g);
      return g;
    }
  }
  return nullptr;
}

// Brings a widget in line with its node. fresh is true just after create; it forces the first
// writes and restores text that the state already holds. A change of theme calls this with fresh
// false for nodes that did not change.
void SurfaceImpl::apply(QWidget* w, const Node& n, bool fresh, const Frame& f) {
  const Theme& theme = state_.theme();
  bool drop = false, drag = false;
  if (const auto* box = std::get_if<BoxProps>(&n.props)) drop = box->drop_target;
  if (const auto* button = std::get_if<ButtonProps>(&n.props)) {
    drop = button->drop_target;
    // A disabled button cannot be dragged. The flag is kept as a property on the widget, where
    // eventFilter looks for it on a press.
    drag = button->draggable && button->enabled;
  }
  if (w->acceptDrops() != drop) w->setAcceptDrops(drop);
  if (fresh || w->property(kDraggable).toBool() != drag) w->setProperty(kDraggable, drag);
  const Style& style = f.style_of(n);
  const std::string_view tooltip = f.tooltip_of(n);
  // Skips the work when both the old and the new tooltip are empty, but still runs when an old one
  // has to be cleared.
  if (fresh || !w->toolTip().isEmpty() || !tooltip.empty()) {
    const QString tip = QString::fromUtf8(tooltip.data(), static_cast<qsizetype>(tooltip.size()));
    w->setToolTip(tip);
    // A button of an icon alone is read out by what its tooltip says (a chip's remove button).
    if (const auto* button = std::get_if<ButtonProps>(&n.props); button && button->label.empty())
      w->setAccessibleName(tip);
  }
  // Sizes first: a kind's own size (an icon's, a field's width) wins over the style's.
  if (n.kind != Kind::Root && n.kind != Kind::Overlay && n.kind != Kind::Menu &&
      n.kind != Kind::CompletionPopup) {
    // The kinds left out take their size from elsewhere: the root from the window's layout, an
    // overlay from the window's rectangle, menus and popups from their own code.
    apply_sizes(w, style);
    if (n.kind != Kind::Column && n.kind != Kind::Row && n.kind != Kind::Scroll &&
        n.kind != Kind::Button)
      w->setContentsMargins(static_cast<int>(style.margin.left), static_cast<int>(style.margin.top),
                            static_cast<int>(style.margin.right),
                            static_cast<int>(style.margin.bottom));
  }
  // The casts below rely on create having picked the widget class by this same kind, so a new kind
  // needs a matching case in both places.
  switch (n.kind) {
    case Kind::Root:
    case Kind::Column:
    case Kind::Row:
    case Kind::Overlay:
      static_cast<BoxWidget*>(w)->set_look(style, theme);
      break;
    case Kind::Scroll:
      static_cast<ScrollWidget*>(w)->content()->set_look(style, theme);
      break;
    case Kind::Text:
      static_cast<TextWidget*>(w)->set_text(std::get<TextProps>(n.props), theme);
      break;
    case Kind::Button:
      static_cast<ButtonWidget*>(w)->set_props(std::get<ButtonProps>(n.props), style, theme);
      break;
    case Kind::Icon:
      static_cast<IconWidget*>(w)->set_icon(std::get<IconProps>(n.props), theme);
      break;
    case Kind::Image:
      static_cast<IconWidget*>(w)->set_image(std::get<ImageProps>(n.props));
      break;
    case Kind::TextField:
      static_cast<LineEdit*>(w)->set_props(std::get<FieldProps>(n.props));
      // Text is restored only into a new widget. On an update the field keeps what it shows, and
      // text set by the program arrives through take_text_pushes in reconcile.
      if (fresh) {
        if (auto* s = state_.secret_text(n.id); s && !s->empty()) {
          // A secret typed into another widget of this field is not carried over.
        } else if (!state_.text(n.id).empty()) {
          static_cast<LineEdit*>(w)->push_text(state_.text(n.id), state_.caret(n.id).position);
        }
      }
      break;
    case Kind::TextArea:
      static_cast<TextArea*>(w)->set_props(std::get<FieldProps>(n.props));
      if (fresh && !state_.text(n.id).empty())
        static_cast<TextArea*>(w)->push_text(state_.text(n.id), state_.caret(n.id).position);
      break;
    case Kind::CheckBox:
    case Kind::Switch:
      static_cast<ToggleWidget*>(w)->set_props(std::get<ToggleProps>(n.props), theme);
      break;
    case Kind::Dropdown:
      static_cast<ChoiceWidget*>(w)->set_props(std::get<ChoiceProps>(n.props));
      break;
    case Kind::Segmented:
      static_cast<SegmentedWidget*>(w)->set_props(std::get<ChoiceProps>(n.props), theme);
      break;
    case Kind::Slider:
      static_cast<SliderWidget*>(w)->set_props(std::get<SliderProps>(n.props));
      break;
    case Kind::NumberField:
      static_cast<NumberWidget*>(w)->set_props(std::get<NumberProps>(n.props));
      break;
    case Kind::Menu:
      static_cast<MenuWidget*>(w)->set_entries(std::get<MenuProps>(n.props).entries, theme);
      break;
    case Kind::MarkdownEditor:
      static_cast<MarkdownEditor*>(w)->set_props(std::get<EditorProps>(n.props), theme);
      if (fresh && !state_.text(n.id).empty())
        static_cast<MarkdownEditor*>(w)->push_text(state_.text(n.id), state_.caret(n.id).position);
      break;
    case Kind::MarkdownPreview:
      static_cast<MarkdownPreview*>(w)->set_props(std::get<PreviewProps>(n.props));
      break;
    case Kind::CompletionPopup: {
      const auto& props = std::get<PopupProps>(n.props);
      auto* popup = static_cast<CompletionPopup*>(w);
      popup->set_props(props, theme);
      // The geometry may still change in this frame, so place_overlays positions the popup again
      // after the layouts are rebuilt.
      popup->place(dynamic_cast<MarkdownEditor*>(widget(props.editor)));
      break;
    }
    case Kind::Graph:
      break;  // drawn from its layout, taken after every frame
  }
}

// Puts a parent's child widgets into the order of the frame and updates their grow and alignment.
// It runs after the node pass of reconcile, when new children exist, and moves only those that are
// out of place.
void SurfaceImpl::relayout(const Frame& f, std::uint32_t index) {
  const Node& p = f.nodes[index];
  const Element& pe = elements_[p.id.slot];
  if (auto* box = dynamic_cast<BoxWidget*>(pe.widget.data()); box && box->flow()) {
    relayout_flow(f, p, box->flow());
    return;
  }
  QBoxLayout* layout = child_layout(pe);
  if (!layout) return;
  const Style& ps = f.style_of(p);
  // Spacers that pack the children are put back below.
  for (int i = layout->count() - 1; i >= 0; --i)
    if (layout->itemAt(i)->spacerItem()) delete layout->takeAt(i);
  int first = 0;
  // A button's own label sits first in its layout.
  if (auto* b = dynamic_cast<ButtonWidget*>(pe.widget.data());
      b && layout->count() > 0 && layout->itemAt(0)->widget() &&
      !ids_.contains(layout->itemAt(0)->widget()))
    first = 1;
  // at is the position the next child should have; the ones before it are already right. With A B
  // C in the layout and C A B wanted, C is found at 2 and moved to 0, after which A is at 1 and B
  // at 2 and neither moves.
  int at = first;
  bool any_grows = false;
  for (std::uint32_t c = p.first_child; c != kNoNode; c = f.nodes[c].next_sibling) {
    const Node& child = f.nodes[c];
    // These kinds are children in the tree but hang from the window as widgets, so they take no
    // position here.
    if (child.kind == Kind::Overlay || child.kind == Kind::Menu ||
        child.kind == Kind::CompletionPopup)
      continue;
    QWidget* w = widget(child.id);
    if (!w) continue;
    const Style& cs = f.style_of(child);
    any_grows = any_grows || cs.grow > 0;
    // The child's own alignment wins; Auto falls back to what the parent asks for its children.
    Qt::Alignment align = cross(p.kind, cs.self_align != Align::Auto ? cs.self_align : ps.align);
    if (layout->indexOf(w) != at) {
      layout->removeWidget(w);
      layout->insertWidget(at, w, static_cast<int>(cs.grow), align);
    } else {
      layout->setStretchFactor(w, static_cast<int>(cs.grow));
      layout->setAlignment(w, align);
    }
    // A widget added to a visible parent stays hidden until it is shown. One that was hidden by an
    // explicit call has the attribute set and is left hidden.
    if (w->isHidden() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide)) w->show();
    ++at;
  }
  // As in a flex box, children grow only when told to: without a growing child, stretch spacers
  // take the room and pack the children at the start, centre or end.
  if (!any_grows && p.kind != Kind::Button) {
    // Start gets a spacer behind the children, End one in front, and Center one on each side so
    // that the free room is halved. The front spacer goes in at first, after a label that may sit
    // there.
    if (ps.justify != Justify::Start) layout->insertStretch(first, 1);
    if (ps.justify != Justify::End) layout->addStretch(1);
  }
  ++stats.relayouts;
}

// The same ordering steps as in relayout, but a flow layout takes just a position and a grow for
// each child, with no alignment and no spacers.
void SurfaceImpl::relayout_flow(const Frame& f, const Node& p, FlowLayout* flow) {
  int at = 0;
  for (std::uint32_t c = p.first_child; c != kNoNode; c = f.nodes[c].next_sibling) {
    const Node& child = f.nodes[c];
    if (child.kind == Kind::Overlay || child.kind == Kind::Menu ||
        child.kind == Kind::CompletionPopup)
      continue;
    QWidget* w = widget(child.id);
    if (!w) continue;
    const int grow = static_cast<int>(f.style_of(child).grow);
    if (flow->indexOf(w) != at) {
      flow->removeWidget(w);
      flow->insert_widget(at, w, grow);
    } else {
      flow->set_grow(w, grow);
    }
    if (w->isHidden() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide)) w->show();
    ++at;
  }
  ++stats.relayouts;
}

void SurfaceImpl::remove_freed(const Frame& f) {
  if (f.freed.empty()) return;
  std::vector<QWidget*> doomed;
  for (WidgetId id : f.freed) {
    if (id.slot >= elements_.size()) continue;
    Element& e = elements_[id.slot];
    // A different generation means that the slot already belongs to another widget, which must
    // stay.
    if (e.generation != id.generation) continue;
    if (QWidget* w = e.widget.data()) {
      // The field may hold a secret, so it is wiped while it is still a live widget.
      if (auto* le = dynamic_cast<LineEdit*>(w)) le->wipe();
      ids_.remove(w);
      if (QWidget* pw = w->parentWidget(); pw && pw->layout()) pw->layout()->removeWidget(w);
      if (auto* bw = dynamic_cast<BoxWidget*>(w->parentWidget()); bw && bw->layout())
        bw->layout()->removeWidget(w);
      doomed.push_back(w);
    }
    // From here widget() gives null for this id, though the widget itself is deleted further down.
    e = Element{};
  }
  // Children go with their parents: delete only the outermost, after deciding for all.
  QSet<QWidget*> set(doomed.begin(), doomed.end());
  // When a column, a row in it and a text in the row are all freed, only the column is deleted and
  // takes the other two along. Deleting each in turn would free the inner ones twice.
  std::vector<QWidget*> outermost;
  for (QWidget* w : doomed) {
    bool inside = false;
    for (QWidget* p = w->parentWidget(); p && !inside; p = p->parentWidget())
      inside = set.contains(p);
    if (!inside) outermost.push_back(w);
  }
  stats.destroyed += doomed.size();
  for (QWidget* w : outermost) delete w;
}

// Gives the window one QAction for each shortcut of the installed action sets. A set whose
// revision is unchanged keeps its bound actions; otherwise they are deleted and made anew. Sets
// that are no longer installed are dropped at the end, so their shortcuts stop working.
void SurfaceImpl::bind_actions(const Frame& f) {
  std::unordered_set<std::uint32_t> installed;
  for (const InstalledActions& set : f.actions) {
    installed.insert(set.set_id);
    BoundSet& bound = bound_[set.set_id];
    if (bound.revision == set.revision && !bound.actions.empty()) continue;
    for (QAction* a : bound.actions) delete a;
    bound.actions.clear();
    bound.revision = set.revision;
    for (const Action& action : set.set->actions()) {
      // An action without a shortcut has no keys to bind here.
      if (action.shortcut.empty()) continue;
      auto* qa = new QAction(top_);
      qa->setShortcut(to_qt(action.shortcut));
      qa->setShortcutContext(Qt::WindowShortcut);
      qa->setEnabled(action.enabled);
      // The handler outlives this frame, so it captures the two numbers by value and not a
      // reference into the frame's set.
      const std::uint32_t set_id = set.set_id;
      const std::uint32_t action_id = action.id;
      connect(qa, &QAction::triggered, this, [this, set_id, action_id] {
        state_.user_action(set_id, action_id);
        input_arrived();
      });
      top_->addAction(qa);
      bound.actions.push_back(qa);
    }
  }
  for (auto it = bound_.begin(); it != bound_.end();) {
    if (installed.contains(it->first)) {
      ++it;
      continue;
    }
    for (QAction* a : it->second.actions) delete a;
    it = bound_.erase(it);
  }
}

void SurfaceImpl::open_menus(const std::vector<std::uint32_t>& menus, const Frame& f) {
  if (menus.empty()) return;
  // Anchors need their final geometry.
  if (top_->layout()) top_->layout()->activate();
  for (std::uint32_t i : menus) {
    const Node& n = f.nodes[i];
    auto* menu = static_cast<MenuWidget*>(widget(n.id));
    if (!menu) continue;
    const MenuAnchor& anchor = std::get<MenuProps>(n.props).anchor;
    QPoint global;
    // If the anchor widget is gone, the menu falls back to the anchor's x and y taken as window
    // coordinates. Below a widget 30 pixels high, an x of 0 opens it at (0, 30) of that widget,
    // its lower left corner.
    QWidget* below = anchor.at == MenuAnchor::At::Below ? widget(anchor.widget) : nullptr;
    if (below)
      global = below->mapToGlobal(QPoint(static_cast<int>(anchor.x), below->height()));
    else
      global = top_->mapToGlobal(QPoint(static_cast<int>(anchor.x), static_cast<int>(anchor.y)));
    // popup returns at once, so reconcile can finish while the menu is open.
    menu->popup(global);
  }
}

// Also called when the window is resized or shown, so it reads the frame from the state. Raising
// overlays in node order leaves the last one on top.
void SurfaceImpl::place_overlays() {
  for (const Node& n : state_.frame().nodes) {
    if (n.kind == Kind::CompletionPopup) {
      // At the caret as laid out now: the editor may have moved, or been shown only now.
      if (auto* popup = dynamic_cast<CompletionPopup*>(widget(n.id)))
        popup->place(dynamic_cast<MarkdownEditor*>(widget(std::get<PopupProps>(n.props).editor)));
      continue;
    }
    if (n.kind != Kind::Overlay) continue;
    if (QWidget* w = widget(n.id)) {
      w->setGeometry(top_->rect());
      w->raise();
    }
  }
}

void SurfaceImpl::reconcile() {
  ++stats.frames;
  const Frame& f = state_.frame();
  const Theme& theme = state_.theme();
  // A new theme generation makes the pass below visit and apply nodes that the frame itself marks
  // as unchanged.
  const bool retheme = theme.generation != theme_generation_;
  if (retheme) {
    theme_generation_ = theme.generation;
    top_->setPalette(palette_for(theme));
  }

  for (const Diagnostic& d : state_.diagnostics()) {
    // A fault of a view: say so once per place rather than on every frame.
    std::string where = fmt::format("{}:{}", d.second.file_name(), d.second.line());
    if (reported_.insert(where).second) std::fprintf(stderr, "tovarn-ui: %s\n", d.message.c_str());
  }

  if (f.changed || retheme) {
    // Freed widgets go first because a new node may take over a freed slot in the same frame. Were
    // that node entered first, the generations would no longer match and the old widget would be
    // left behind.
    remove_freed(f);
    if (elements_.size() < f.nodes.size() + 1) elements_.reserve(f.nodes.size() + 1);
    std::vector<std::uint32_t> relayouts;
    std::vector<std::uint32_t> menus;
    bool overlays = false;
    for (std::uint32_t i = 0; i < f.nodes.size(); ++i) {
      const Node& n = f.nodes[i];
      if ((n.changes & kReused) && !retheme) {
        // The loop's own increment then lands on n.end: a reused node at index 4 with an end of 9
        // is followed by index 9.
        i = n.end - 1;  // nothing below a taken-over subtree changed
        continue;
      }
      if (n.kind == Kind::Overlay || n.kind == Kind::CompletionPopup) overlays = true;
      if (n.changes & kCreated) {
        // This looks up the parent's element, so a parent has to come before its children in
        // f.nodes.
        QWidget* parent =
            n.parent == kNoNode ? top_ : child_parent(elements_[f.nodes[n.parent].id.slot]);
        QWidget* w = create(n, parent);
        if (n.id.slot >= elements_.size()) elements_.resize(n.id.slot + 1);
        elements_[n.id.slot] = {w, n.kind, n.id.generation};
        ids_.insert(w, n.id);
        apply(w, n, true, f);
        ++stats.created;
        if (n.kind == Kind::Menu) menus.push_back(i);
      } else if ((n.changes & kUpdated) || retheme) {
        if (QWidget* w = widget(n.id)) {
          apply(w, n, false, f);
          ++stats.updated;
          // A child's grow or alignment is its parent's layout's business.
          if ((n.changes & kRestyled) && n.parent != kNoNode) relayouts.push_back(n.parent);
        }
      }
      if (n.changes & kRelayout) relayouts.push_back(i);
    }
    // Several restyled children may each have pushed the same parent; sorting and removing
    // duplicates lays it out once. Doing this after the loop means that the children have their
    // widgets by then.
    std::sort(relayouts.begin(), relayouts.end());
    relayouts.erase(std::unique(relayouts.begin(), relayouts.end()), relayouts.end());
    for (std::uint32_t i : relayouts) relayout(f, i);
    bind_actions(f);
    if (overlays) place_overlays();
    // Menus come last because a menu may be anchored to a widget that was created or moved in this
    // same frame.
    open_menus(menus, f);
  }

  // Stands outside the check for a changed tree, since the program can set a text without changing
  // a node. For a line edit, a secret held by the state goes before its plain text.
  for (WidgetId id : state_.take_text_pushes()) {
    QWidget* w = widget(id);
    if (auto* le = dynamic_cast<LineEdit*>(w)) {
      const base::SecretString* secret = state_.secret_text(id);
      le->push_text(secret ? secret->view() : state_.text(id), state_.caret(id).position);
    } else if (auto* ta = dynamic_cast<TextArea*>(w)) {
      ta->push_text(state_.text(id), state_.caret(id).position);
    } else if (auto* ed = dynamic_cast<MarkdownEditor*>(w)) {
      ed->push_text(state_.text(id), state_.caret(id).position);
    }
  }
  for (const TextEdit& e : state_.take_edits())
    if (auto* ed = dynamic_cast<MarkdownEditor*>(widget(e.id)))
      ed->apply_edit(e.begin, e.end, e.text);
  // The focus comes after creation and text pushes: its target may be new in this frame, and the
  // caret is moved to the end of the text that was just put in.
  WidgetId focus = state_.take_focus_request();
  if (QWidget* w = widget(focus)) {
    w->setFocus(Qt::OtherFocusReason);
    if (auto* le = dynamic_cast<LineEdit*>(w)) le->end(false);
    if (auto* ed = dynamic_cast<MarkdownEditor*>(w)) ed->caret_to_end();
  }
  // Graph canvases take their layouts after every frame: the program may have put or selected
  // dots without changing the tree.
  std::erase_if(graphs_, [](const QPointer<GraphCanvas>& g) { return g.isNull(); });
  for (const QPointer<GraphCanvas>& g : graphs_) g->sync(state_, theme);
}

namespace {

// The dragged widget's id, as the drag carries it between widgets of one window.
constexpr const char* kDragFormat = "application/x-tovarn-widget";

// Eight bytes, the generation first and the slot after it, in the machine's own byte order. The
// drop code reads them back in the same order, and both must change together.
QByteArray encode_id(WidgetId id) {
  QByteArray bytes(8, '\0');
  std::memcpy(bytes.data(), &id.generation, 4);
  std::memcpy(bytes.data() + 4, &id.slot, 4);
  return bytes;
}

}  // namespace

// Handles both ends of a drag between widgets of this window. A mouse move may start one from the
// widget noted at the press; enter, move and drop events are checked and, on the drop, recorded.
// True means that the event is used up.
bool SurfaceImpl::drag_event(QWidget* w, QEvent* event) {
  if (event->type() == QEvent::MouseMove) {
    auto* m = static_cast<QMouseEvent*>(event);
    if (!drag_from_.valid() || !(m->buttons() & Qt::LeftButton)) return false;
    // The distance is the sum of both axes: with a start distance of 10, a move of 6 across and 5
    // down makes 11 and starts the drag. Shorter moves leave the press to be an ordinary click.
    if ((m->globalPosition().toPoint() - drag_at_).manhattanLength() <
        QApplication::startDragDistance())
      return false;
    // Taking the id out of drag_from_ lets one press start at most one drag. The lookup gives null
    // if the widget was freed since the press.
    QWidget* source = widget(std::exchange(drag_from_, WidgetId{}));
    if (!source) return false;
    auto* mime = new QMimeData;
    mime->setData(kDragFormat, encode_id(id_of(source)));
    auto* drag = new QDrag(source);
    drag->setMimeData(mime);
    drag->setPixmap(source->grab());
    drag->exec(Qt::MoveAction);
    if (auto* button = qobject_cast<QAbstractButton*>(source)) button->setDown(false);
    return true;
  }
  auto* d = static_cast<QDropEvent*>(event);
  auto* from = qobject_cast<QWidget*>(d->source());
  // Only widgets of this window, dragged within it, on a widget that takes them.
  if (!d->mimeData()->hasFormat(kDragFormat) || !from || from->window() != top_ ||
      !w->acceptDrops())
    return false;
  // Enter and move events must be accepted too, or Qt would not deliver the drop. They end on the
  // next line, and only a drop goes on to read the id.
  d->acceptProposedAction();
  if (event->type() != QEvent::Drop) return true;
  const QByteArray bytes = d->mimeData()->data(kDragFormat);
  if (bytes.size() != 8) return true;
  WidgetId dragged;
  std::memcpy(&dragged.generation, bytes.constData(), 4);
  std::memcpy(&dragged.slot, bytes.constData() + 4, 4);
  const WidgetId target = id_of(w);
  // The dragged widget may have been freed while the drag was under way; the drop is then used up
  // without being recorded.
  if (!target.valid() || !widget(dragged)) return true;
  state_.note_input(BootClock::now());
  state_.user_drop(target, dragged);
  input_arrived();
  return true;
}

// The keys bound for the focused widget or one around it, if the key event is such a chord.
std::optional<std::pair<WidgetId, Chord>> SurfaceImpl::bound_keys(QWidget* w, QKeyEvent* k) const {
  const KeyCode key = from_qt_key(k->key());
  if (key == KeyCode::None) return std::nullopt;
  Modifiers mods = from_qt_mods(k->modifiers());
  if (k->key() == Qt::Key_Backtab) mods = mods | Modifiers::Shift;
  // Looks for the nearest widget with an id and asks the state once. It returns there whether or
  // not the keys are bound, so this loop does not try ancestors further out.
  for (QWidget* up = w; up && up != top_; up = up->parentWidget())
    if (const WidgetId id = id_of(up); id.valid()) {
      if (auto bound = state_.keys_bound_for(id, {key, mods}))
        return std::pair(*bound, Chord{key, mods});
      return std::nullopt;
    }
  return std::nullopt;
}

// Sees events before their receivers do. False lets an event carry on to its widget, as for
// ordinary keys and presses, which are just noted in passing; true stops it, as for bound keys and
// handled drags.
bool SurfaceImpl::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if ((type == QEvent::WindowActivate || type == QEvent::WindowDeactivate) && watched == top_) {
    // Only changes are told: a window that was never active has lost nothing.
    const bool active = type == QEvent::WindowActivate;
    // active_ holds the last state that was told, so a repeated event of the same kind is not
    // reported again.
    if (active != active_) {
      active_ = active;
      state_.user_window_focus(active);
      input_arrived();
    }
    return false;
  }
  // Qt sends ShortcutOverride ahead of the key press. Accepting it makes Qt deliver the keys as a
  // press instead of firing a shortcut, and that press then comes through here as well.
  if (type == QEvent::ShortcutOverride || type == QEvent::KeyPress) {
    auto* w = qobject_cast<QWidget*>(watched);
    QWidget* focus = QApplication::focusWidget();
    if (w && w == focus && w->window() == top_)
      if (auto bound = bound_keys(w, static_cast<QKeyEvent*>(event))) {
        // Claimed before the window's shortcuts see the keys, then reported once, on the press.
        event->accept();
        if (type == QEvent::KeyPress) {
          state_.note_input(BootClock::now());
          state_.user_bound_keys(bound->first, bound->second);
          input_arrived();
        }
        return true;
      }
  }
  const bool dragging = type == QEvent::MouseMove || type == QEvent::DragEnter ||
                        type == QEvent::DragMove || type == QEvent::Drop;
  if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress && !dragging) return false;
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w || w->window() != top_) return false;
  if (dragging) return drag_event(w, event);
  if (type == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    // A key event travels on to the parents that ignore it; report it where it starts.
    QWidget* focus = QApplication::focusWidget();
    // The start is the focused widget if it is in this window, otherwise the window itself. The
    // same press passing through a parent fails this test and is not reported twice.
    if (w != (focus && focus->window() == top_ ? focus : top_)) return false;
    KeyCode key = from_qt_key(k->key());
    if (key == KeyCode::None) return false;
    Modifiers mods = from_qt_mods(k->modifiers());
    // Shift+Tab arrives as Backtab, which already says Shift.
    if (k->key() == Qt::Key_Backtab) mods = mods | Modifiers::Shift;
    state_.note_input(BootClock::now());
    state_.user_key(id_of(w), {key, mods});
    input_arrived();
    return false;
  }
  auto* m = static_cast<QMouseEvent*>(event);
  const QPoint at = top_->mapFromGlobal(m->globalPosition().toPoint());
  // childAt gives null over bare window area, in which case the window itself counts as the
  // innermost widget.
  QWidget* hit = top_->childAt(at);
  // Likewise a press starts at the innermost widget under the pointer.
  if (w != (hit ? hit : top_)) return false;
  state_.note_input(BootClock::now());
  // A press that never became a drag may have left its widget here; each new press starts afresh.
  drag_from_ = {};
  if (m->button() == Qt::LeftButton)
    for (QWidget* up = w; up && up != top_; up = up->parentWidget())
      if (up->property(kDraggable).toBool()) {
        // The climb stops at the first draggable widget, so a press on a label inside a draggable
        // button picks the button.
        drag_from_ = id_of(up);
        drag_at_ = m->globalPosition().toPoint();
        break;
      }
  if (m->button() == Qt::RightButton) {
    // The position is in window coordinates, the same as a menu anchor uses when it is not below a
    // widget.
    state_.user_context(id_of(w), static_cast<float>(at.x()), static_cast<float>(at.y()));
    input_arrived();
  }
  return false;
}

// ---- the public face

Surface::Surface(const WindowOptions& options) : impl_(std::make_unique<SurfaceImpl>(options)) {}
Surface::~Surface() = default;

WindowState& Surface::state() {
  return impl_->state();
}

// Runs one whole frame by hand: the state is updated and the view built first, then the widgets
// are brought in line with the result.
void Surface::frame(const View& view, const Update& update, Builder::WakeSink wake) {
  run_frame(impl_->state(), BootClock::now(), update, view, std::move(wake));
  impl_->reconcile();
}

void Surface::reconcile() {
  impl_->reconcile();
}
const SurfaceStats& Surface::stats() const {
  return impl_->stats;
}
void Surface::reset_stats() {
  impl_->stats = {};
}
void Surface::show() {
  impl_->top()->show();
}
void Surface::resize(int width, int height) {
  impl_->top()->resize(width, height);
}

// Position and size leave out the window frame, matching the setGeometry call in the constructor
// that takes them back.
Geometry Surface::geometry() const {
  QWidget* t = impl_->top();
  QRect r = t->geometry();
  return {r.x(), r.y(), r.width(), r.height(), t->isMaximized()};
}

bool Surface::has_focus() const {
  return impl_->top()->isActiveWindow();
}

void Surface::raise(std::string_view activation_token) {
  QWidget* t = impl_->top();
  // Wayland's activation protocol takes the token from the environment for the next request.
  if (!activation_token.empty())
    qputenv("XDG_ACTIVATION_TOKEN",
            QByteArray(activation_token.data(), static_cast<qsizetype>(activation_token.size())));
  if (t->isMinimized())
    t->showNormal();
  else
    t->show();
  t->raise();
  t->activateWindow();
  // The token is meant for this one activation; left in the environment, it would also be passed
  // on to child processes.
  if (!activation_token.empty()) qunsetenv("XDG_ACTIVATION_TOKEN");
}

RgbaImage Surface::snapshot() {
  QWidget* t = impl_->top();
  // Pending layout changes are carried out now, so that the picture shows final positions even
  // without a pass of the event loop.
  if (t->layout()) t->layout()->activate();
  QImage image = t->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Open menus are windows of their own; draw them where they stand over the window.
  QPainter p(&image);
  const QPoint origin = t->mapToGlobal(QPoint(0, 0));
  for (QObject* o : t->children()) {
    auto* menu = qobject_cast<QMenu*>(o);
    if (!menu || !menu->isVisible()) continue;
    // A menu's position is global, so the window's origin is subtracted: a menu at (120, 80) over
    // a window at (100, 50) is drawn at (20, 30).
    p.drawPixmap(menu->pos() - origin, menu->grab());
  }
  // The painter has to let go of the image before it is converted.
  p.end();
  QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  const auto w = static_cast<std::uint32_t>(rgba.width());
  const auto h = static_cast<std::uint32_t>(rgba.height());
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t{w} * h * 4);
  // Copying row by row packs the pixels tightly, four bytes each, whatever the length of the
  // image's own scan lines.
  for (std::uint32_t y = 0; y < h; ++y)
    std::memcpy(pixels->data() + std::size_t{y} * w * 4, rgba.constScanLine(static_cast<int>(y)),
                std::size_t{w} * 4);
  return {w, h, std::move(pixels)};
}

Result<void> Surface::save_png(const std::string& path) {
  RgbaImage shot = snapshot();
  // The image borrows the snapshot's pixels without a copy, so shot has to live until the save is
  // done.
  QImage image(shot.pixels->data(), static_cast<int>(shot.width), static_cast<int>(shot.height),
               static_cast<qsizetype>(shot.width) * 4, QImage::Format_RGBA8888);
  if (!image.save(QString::fromStdString(path), "PNG"))
    return std::unexpected(QtError::WriteFailed{path});
  return {};
}

void Surface::on_input(std::function<void()> fn) {
  impl_->on_input = std::move(fn);
}
void Surface::on_close_request(std::function<bool()> fn) {
  impl_->on_close = std::move(fn);
}
void Surface::on_shown(std::function<void()> fn) {
  impl_->on_shown = std::move(fn);
}

}  // namespace tovarn::ui::qt
