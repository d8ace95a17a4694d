#pragma once
// The main window: a 760 x 470 design scaled to the window and its DPI. The left card shows this
// computer's Nolvet ID, one-time PIN and host status with Copy Invitation and Disconnect (Accept
// and Decline while a request waits); the right card takes a remote ID and PIN and has Connect and
// the viewer status. Everything but the two fields and the consent checkbox is painted. It owns the
// remote-session window with its renderer, the tray icon, the invitation copier and the consent
// notice and shows and hides the shell's remote-session window; it only calls the role actions and
// paints the application state.
#include <QImage>
#include <QMargins>
#include <QWidget>

#include <optional>


#include "app/app_window.h"
#include "app/ui/consent_notice.h"
#include "app/ui/invitation_copier.h"
#include "app/ui/main_window_layout.h"
#include "app/ui/tray_icon.h"

class QCheckBox;
class QLineEdit;
class QScreen;

namespace quennix {

class LinkButton;
struct MainWindowPlacement;
class RemoteSessionWindow;
class StyledButton;

class MainWindow : public QWidget, public AppWindow {
 public:
  // Control ids of the design (the host and viewer command ids are the role actions').
  enum ControlId { kIdEdit = 201, kPinEdit = 202, kConsentBox = 302 };

  // The remote-session window is the shell's; the main window shows and hides it.
  explicit MainWindow(RemoteSessionWindow& remoteWindow);
  ~MainWindow() override;
  // The one-time consent notice; shown by itself the first time the window is shown.
  void ShowTelemetryNotice();

  // AppWindow.
  void Repaint() override;
  void ShowApprovalButtons(bool approval) override;
  void SetDisconnectEnabled(bool enabled) override;
  void SetConnectEnabled(bool enabled) override;
  void ShowMain() override;
  void HideMain() override;
  void AlertIncomingRequest() override;
  void AddTrayIcon(bool balloon) override;
  void RemoveTrayIcon() override;
  std::u16string RemoteIdText() const override;
  std::u16string RemotePinText() const override;
  void SetRemoteFields(const std::u16string& id, const std::u16string& pin) override;
  void ClearRemotePin() override;
  bool ConfirmDisconnectViewer() override;
  void ShowRemoteWindow(int desktopWidth, int desktopHeight) override;
  void HideRemoteWindow() override;
  void ReleaseHeldInput() override;
  void ClearRemoteCursors() override;
  void OnTimer(int timerId) override;
  void Quit() override;

  // For the window's own tests: its parts as a user finds them.
  StyledButton* Button(int id) const;
  QLineEdit* IdEdit() const { return idEdit_; }
  QLineEdit* PinEdit() const { return pinEdit_; }
  QCheckBox* ConsentBox() const { return consent_; }
  LinkButton* DetailsLink() const { return details_; }
  ConsentNotice& Notice() { return notice_; }
  RemoteSessionWindow& Remote() const { return remote_; }
  TrayIcon& Tray() { return tray_; }
  const MainWindowLayout& Layout() const { return layout_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void CreateControls();
  void LayOut();
  void Command(int id);
  void OnConsentToggled(bool ticked);
  // The whole status text under a design point, or "" (a status may be cut to fit its bar).
  QString StatusTextAt(QPointF design) const;
  double DpiScale() const;
  // The screen the window is on (the primary one before it is shown).
  QScreen* CurrentScreen() const;
  // Start-up: the design's size at this DPI, smaller where the work area asks, centred on it.
  void PlaceOnWorkArea(QMargins frame);
  // Another screen or scale: a minimum that fits, never larger than the work area, laid out again.
  void FitToScreen();
  void WatchScreen(QScreen* screen);
  void Apply(const MainWindowPlacement& placement);

  MainWindowLayout layout_;
  QImage logo_;
  int editFontPixels_ = 0;
  StyledButton* copy_ = nullptr;
  StyledButton* disconnect_ = nullptr;
  StyledButton* accept_ = nullptr;
  StyledButton* decline_ = nullptr;
  StyledButton* connect_ = nullptr;
  QLineEdit* idEdit_ = nullptr;
  QLineEdit* pinEdit_ = nullptr;
  QCheckBox* consent_ = nullptr;
  LinkButton* details_ = nullptr;
  bool idFocused_ = false, pinFocused_ = false;
  TrayIcon tray_;
  InvitationCopier copier_;
  ConsentNotice notice_;
  RemoteSessionWindow& remote_;
  // Where the window stood when it was hidden: it comes back there.
  std::optional<QPoint> hiddenAt_;
  bool quitting_ = false;
  bool shownOnce_ = false;
  bool placedWithFrame_ = false;
  QMetaObject::Connection screenDpi_, screenArea_;
};

}  // namespace quennix
