export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Viewport {
  width: number;
  height: number;
}

const EDGE = 8;
const GAP = 6;
const MIN_HEIGHT = 120;

/** A context menu opens at the pointer and is moved to stay 8 px inside the window. */
export function placeMenu(x: number, y: number, size: { width: number; height: number }, vp: Viewport) {
  const left = Math.max(EDGE, Math.min(x, vp.width - size.width - EDGE));
  const top = Math.max(EDGE, Math.min(y, vp.height - size.height - EDGE));
  return { left, top };
}

/** A drop-down list opens below its button, or above when there is not enough room below and
 *  more above; it keeps 8 px from the window's edges and 6 px from the button, is at least as
 *  wide as the button, and at least 120 px high when space is short. */
export function placeDropdown(button: Rect, content: { width: number; height: number }, vp: Viewport) {
  const below = vp.height - (button.top + button.height) - GAP - EDGE;
  const above = button.top - GAP - EDGE;
  const up = content.height > below && above > below;
  const room = up ? above : below;
  const maxHeight = Math.max(MIN_HEIGHT, room);
  const height = Math.min(content.height, maxHeight);
  const width = Math.max(content.width, button.width);
  const left = Math.max(EDGE, Math.min(button.left, vp.width - width - EDGE));
  const top = up ? button.top - GAP - height : button.top + button.height + GAP;
  return { left, top, minWidth: button.width, maxHeight, up };
}
