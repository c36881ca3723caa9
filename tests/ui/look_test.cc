// How the window looks under the styles and palettes desktops give it: every field whole and
// under its ruler, the TA warning red and readable, the arrows visible.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <QProxyStyle>
#include <QSettings>
#include <QStyleFactory>
#include <QStyleOptionComboBox>
#include <QTest>
#include <cmath>

#include "link/simulated_encoder.h"
#include "ui/Main.h"
#include "ui/Storage.h"
#include "ui/ruler_measure.h"

namespace k58 {
namespace {

// The contrast ratio as the accessibility guidelines compute it, written out here so that the
// window's own computation is checked against it.
double Luminance(const QColor& colour) {
  auto channel = [](double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
         0.0722 * channel(colour.blueF());
}
double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A dark palette as desktop theme tools make them (the buttons of qt6ct's "darker").
QPalette DarkPalette() {
  QPalette p;
  const std::pair<QPalette::ColorRole, QRgb> colours[] = {
      {QPalette::Window, 0xff353535},         {QPalette::WindowText, 0xffffffff},
      {QPalette::Base, 0xff2a2a2a},           {QPalette::AlternateBase, 0xff424242},
      {QPalette::Text, 0xffffffff},           {QPalette::Button, 0xff57575a},
      {QPalette::ButtonText, 0xffffffff},     {QPalette::Highlight, 0xff2a82da},
      {QPalette::HighlightedText, 0xffffffff}};
  for (const auto& [role, rgb] : colours) p.setColor(role, QColor::fromRgb(rgb));
  return p;
}

class LookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings(kOrganisation, kApplication).clear();
    base_style_ = qobject_cast<QProxyStyle*>(QApplication::style())->baseStyle()->name();
  }
  void TearDown() override {
    form_.reset();
    ListStyle::Install(base_style_);
    QApplication::setPalette(QApplication::style()->standardPalette());
  }

  TMainForm& NewForm() {
    form_ = std::make_unique<TMainForm>(link_, clock_, shell_);
    form_->show();
    return *form_;
  }

  static void SetTa(TMainForm& f, int index) {
    f.TA->setCurrentIndex(index);
    emit f.TA->activated(index);
  }

  // The colour in the field of a list, right of its short text.
  static QColor FieldColour(QComboBox* list) {
    QStyleOptionComboBox option;
    option.initFrom(list);
    const QRect field = list->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                      QStyle::SC_ComboBoxEditField, list);
    const QImage image = list->grab().toImage();
    return image.pixelColor(field.right() - 4, field.center().y());
  }

  SteadyClock clock_;
  SimulatedEncoder sim_{clock_};
  EncoderLink link_{sim_};
  DesktopShell shell_{DesktopShell::Errors::kOnStandardError};
  std::unique_ptr<TMainForm> form_;
  QString base_style_;
};

TEST_F(LookTest, ContrastRatioMatchesTheGuidelines) {
  EXPECT_DOUBLE_EQ(ContrastRatio(Qt::black, Qt::white), 21.0);
  EXPECT_NEAR(ContrastRatio(QColor(0, 0, 224), QColor(0x57, 0x57, 0x5a)), 1.4, 0.05);
  EXPECT_NEAR(ContrastRatio(Qt::red, Qt::white), Contrast(Qt::red, Qt::white), 1e-9);
}

TEST_F(LookTest, TaWarningAndArrowsReadUnderLightAndDarkPalettes) {
  std::vector<std::pair<const char*, QPalette>> palettes = {
      {"light", QApplication::style()->standardPalette()}, {"dark", DarkPalette()}};
  if (QStyle* adwaita_dark = QStyleFactory::create("Adwaita-Dark")) {
    palettes.emplace_back("Adwaita-Dark", adwaita_dark->standardPalette());
    delete adwaita_dark;
  }
  for (const auto& [name, palette] : palettes) {
    QApplication::setPalette(palette);
    TMainForm& f = NewForm();
    f.ModeBtnClick();  // RBDS: the arrows enabled
    SetTa(f, 1);
    const QPalette ta = f.TA->palette();
    for (const auto& [text, back] : {std::pair(QPalette::ButtonText, QPalette::Button),
                                     std::pair(QPalette::Text, QPalette::Base)}) {
      EXPECT_EQ(ta.color(back), QColor(Qt::red)) << name;
      EXPECT_GE(Contrast(ta.color(text), ta.color(back)), 4.5) << name;
    }
    for (QToolButton* arrow : {f.PI1ToPI2, f.PI2ToPI1}) {
      const QImage glyph = arrow->icon().pixmap(20, 12).toImage();
      const QColor shaft = glyph.pixelColor(10, 6);  // the middle of the shaft, on either arrow
      ASSERT_EQ(shaft.alpha(), 255) << name;
      EXPECT_GE(Contrast(shaft, arrow->palette().color(QPalette::Button)), 3.0)
          << name << " " << shaft.name().toStdString();
    }
  }
}

// Under every style the platform has for Qt 6 (the build names them in K58_TEST_STYLES: on Debian
// Qt's own and GNOME's), whatever its frames and margins: the PI and the call letters show whole,
// every character of DPS and TEXT sits under its tick, and TA ON is red, focused or not.
TEST_F(LookTest, EveryStyleShowsTheFieldsWholeAndTaRed) {
  const QStringList keys = QStyleFactory::keys();
  for (const QString& name : QStringLiteral(K58_TEST_STYLES).split(QLatin1Char(','))) {
    const QByteArray utf8 = name.toUtf8();
    const char* style = utf8.constData();
    ASSERT_TRUE(keys.contains(style, Qt::CaseInsensitive)) << style << " is not installed";
    ListStyle::Install(style);
    SCOPED_TRACE(style);
    TMainForm& f = NewForm();
    f.ModeBtnClick();
    f.PI1->setText("DDDD");  // the widest characters each field takes
    f.PI2->setText("WWWW");
    for (QLineEdit* field : {f.PI1, f.PI2}) {
      for (const int cursor : {4, 0}) {
        field->setCursorPosition(cursor);
        (void)field->grab();
        const int y = field->height() / 2;
        EXPECT_EQ(field->cursorPositionAt(QPoint(1, y)), 0) << field->text().toStdString();
        EXPECT_EQ(field->cursorPositionAt(QPoint(field->width() - 2, y)), 4)
            << field->text().toStdString();
      }
    }
    ExpectEveryCharacterUnderItsTick(f.DPS, f.PB1);
    ExpectEveryCharacterUnderItsTick(f.Text, f.PB2);

    SetTa(f, 1);
    EXPECT_EQ(FieldColour(f.TA), QColor(Qt::red));
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    f.TA->setFocus();
    ASSERT_TRUE(f.TA->hasFocus());
    EXPECT_EQ(FieldColour(f.TA), QColor(Qt::red));  // no selection colour over the warning
    SetTa(f, 0);
    EXPECT_NE(FieldColour(f.TA), QColor(Qt::red));
  }
}

}  // namespace
}  // namespace k58
