// The import and export dialog takes its place in the hosts view.
import { HOSTS_SLOTS } from '../hosts/slots';
import { ExchangeDialog } from './ExchangeDialog';

HOSTS_SLOTS.importExport = ExchangeDialog;
