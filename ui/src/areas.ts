// The areas of the page, in the order their lists load after a sign-in. Importing an area's
// module creates its store and joins it to the app (`app.addArea`), so a new area joins with
// one line here; its views join the frame in frame/views.tsx.
import './profiles/area';
import './hosts/area';
import './snippets/area';
import './ports/area';
