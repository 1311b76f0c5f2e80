// The generic parts every view builds on: icons, dialogs, menus, form fields, the busy/error
// handling of a submit, and the keyboard rules. Views import them from here, which also brings
// their styles (base.css), so a new view needs nothing else to look and behave like the others.
//
// Keyboard rules a view gets by using these parts:
// - Dialog (and PromptDialog, ConfirmDialog): the focus starts inside, Tab stays inside, Escape
//   closes, and the focus returns to where it came from; the action's error sits by the buttons.
// - ContextMenu, Dropdown, MenuButton: the focus starts on the first item; arrows (around the
//   ends), Home, End and typed names move it; Escape or Tab close it.
// - usePicker: a button that opens its list with Down or Up as well as with a click.
// - Segmented and useRadioKeys: one Tab stop per radio group, the arrows choose.
// - useListKeys: arrows, Home, End and type-ahead over the items of a list.
// - installFocusKeeper (once, in the frame) and focusSoon: the focus never falls to the bare page;
//   after an action it goes to what the person uses next (focusSoon), when its element goes away
//   to the nearest part still there, and Tab goes around the page's ends.
// - busyControl: a button busy with its action stays focused (aria-disabled, its activation
//   ignored) instead of dropping the keyboard's place.
// - Escape always closes only the top layer (layers.ts); every control shows where the keyboard
//   is (:focus-visible in base.css, and :focus while the keys are in use: installInputModality,
//   once, at the start); an icon-only button carries a Russian name (IconButton).
import './base.css';

export { Icon } from './Icon';
export { HostAvatar } from './HostAvatar';
export { IconButton } from './IconButton';
export { Dialog, PromptDialog } from './Dialog';
export { ConfirmDialog } from './ConfirmDialog';
export { ContextMenu, Dropdown, MenuButton, MENU_ITEMS, type MenuEntry, type MenuItem } from './Menu';
export { Field, SecretInput, Segmented, type SegOption } from './fields';
export { NotBuilt } from './NotBuilt';
export { useAction, type Action } from './useAction';
export { busyControl } from './busy';
export { placeDropdown, placeMenu, type Rect, type Viewport } from './placement';
export { pickerKey, type PickerAction } from './picker';
export { findByPrefix, gridKey, isMenuKey, isTypeAheadKey, listKey, spatialKey, TypeAhead, type Box, type Orientation } from './keys';
export { itemsOf, radioTabIndex, useListKeys, usePicker, useRadioKeys, type ListKeysOptions, type OpenFrom } from './focus';
export { layerOpen, tabbables, useLayer } from './layers';
export { cycleRegion, installRegionKeys } from './regions';
export { focusShownView, focusSoon, installFocusKeeper } from './keeper';
export { installInputModality } from './modality';
export { SearchPicker } from './SearchPicker';
export { Select, type SelectOption } from './Select';
export { lazyView } from './lazyView';
export { filterEntries, moveMark, type PickEntry } from './searchPick';
