#pragma once
// Wires a viewer session's picture sinks to the renderer. Sinks the session already has (an
// in-memory canvas, say) keep being called first. The renderer starts the session from nothing.
namespace quennix {

class D3D11Renderer;
class ViewerSession;

// Before ViewerSession::Initialize; the renderer must outlive the session.
void AttachRenderer(ViewerSession& session, D3D11Renderer& renderer);

}  // namespace quennix
