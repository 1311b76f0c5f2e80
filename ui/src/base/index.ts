// The generic parts every view builds on: icons, dialogs, menus, form fields and the
// busy/error handling of a submit. Views import them from here, which also brings their
// styles (base.css), so a new view needs nothing else to look like the others.
import './base.css';

export { Icon } from './Icon';
export { Dialog, PromptDialog } from './Dialog';
export { ConfirmDialog } from './ConfirmDialog';
export { ContextMenu, Dropdown, MenuButton, type MenuEntry, type MenuItem } from './Menu';
export { Field, SecretInput, Segmented, type SegOption } from './fields';
export { useAction, type Action } from './useAction';
export { placeDropdown, placeMenu, type Rect, type Viewport } from './placement';
export { pickerKey, type PickerAction } from './picker';
